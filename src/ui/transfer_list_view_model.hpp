#pragma once

#include "ui/status_listener.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// The transfer screen's item list: one row per item known when the screen
// opened, following the item in transfer.
class TransferListViewModel : public QObject, public StatusListener {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count CONSTANT)
    Q_PROPERTY(QString currentItemId READ currentItemId NOTIFY followRequested)

public:
    explicit TransferListViewModel(QObject* parent = nullptr);
    ~TransferListViewModel() override;

    int count() const { return count_; }
    QString currentItemId() const { return QString::fromStdString(currentItemId_.value_or("")); }

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

signals:
    // Bring the row at `index` into view.
    void followRequested(int index);

private:
    void follow(const std::optional<std::string>& itemId);

    int count_ = 0;
    std::optional<std::string> currentItemId_;
};

} // namespace tessaport
