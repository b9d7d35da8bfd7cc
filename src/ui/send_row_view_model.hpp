#pragma once

#include "ui/status_listener.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// One row of the send list, bound to a position of the SendList.
class SendRowViewModel : public QObject, public StatusListener {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY changed)
    Q_PROPERTY(bool isSendFile READ isSendFile NOTIFY changed)
    Q_PROPERTY(bool isSendText READ isSendText NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString extText READ extText NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // A file URL of the picture, empty while there is none.
    Q_PROPERTY(QString thumbnail READ thumbnail NOTIFY changed)

public:
    explicit SendRowViewModel(QObject* parent = nullptr);
    ~SendRowViewModel() override;

    int index() const { return index_; }
    // The position is fixed once set; the row computes itself then.
    void setIndex(int index);
    bool isSendFile() const { return isSendFile_; }
    bool isSendText() const { return isSendText_; }
    QString name() const { return name_; }
    QString sizeText() const { return sizeText_; }
    QString path() const { return path_; }
    QString extText() const { return extText_; }
    QString text() const { return text_; }
    QString thumbnail() const { return thumbnail_; }

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

    // The row's remove button.
    Q_INVOKABLE void remove();

signals:
    void changed();

private:
    void compute();

    int index_ = -1;
    bool isSendFile_ = false;
    bool isSendText_ = false;
    QString name_;
    QString sizeText_;
    QString path_;
    QString extText_;
    QString text_;
    QString thumbnail_;
};

} // namespace tessaport
