#pragma once

#include "ui/status_listener.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The number of rows of the send list under the home screen's panels.
class SendListViewModel : public QObject, public StatusListener {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool hasEntries READ hasEntries NOTIFY changed)

public:
    explicit SendListViewModel(QObject* parent = nullptr);
    ~SendListViewModel() override;

    int count() const { return count_; }
    bool hasEntries() const { return count_ > 0; }

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

signals:
    void changed();

private:
    void compute();

    int count_ = 0;
};

} // namespace tessaport
