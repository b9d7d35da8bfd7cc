#pragma once

#include "transfer/task_model.hpp"
#include "ui/status_listener.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessaport {

// One row of the transfer screen, bound to a position of the progress record:
// the item's name, bar and sizes and its outcome, or the text of a text item.
class TransferRowViewModel : public QObject, public StatusListener {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(bool isText READ isText NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString extText READ extText NOTIFY changed)
    Q_PROPERTY(QString textContent READ textContent NOTIFY changed)
    // A file URL of the picture, empty while there is none.
    Q_PROPERTY(QString thumbnail READ thumbnail NOTIFY changed)

public:
    explicit TransferRowViewModel(QObject* parent = nullptr);
    ~TransferRowViewModel() override;

    int index() const { return index_; }
    // The position is fixed once set; the row computes itself then.
    void setIndex(int index);
    QString path() const { return path_; }
    bool isText() const { return isText_; }
    QString name() const { return name_; }
    QString sizeText() const { return sizeText_; }
    double fraction() const { return fraction_; }
    QString statusText() const { return statusText_; }
    QString extText() const { return extText_; }
    QString textContent() const { return textContent_; }
    QString thumbnail() const { return thumbnail_; }

    void onStatusChanged(KavrelTaskStatus status, const std::optional<std::string>& itemId) override;

    // The row was tapped: opens the item; a failure becomes a notice.
    Q_INVOKABLE void open();

signals:
    void changed();
    void noticeRequested(const QString& message);

private:
    void compute();
    void readText(const TransferListEntry& entry);
    void requestThumbnail();

    int index_ = -1;
    QString path_;
    bool isText_ = false;
    QString name_;
    QString sizeText_;
    double fraction_ = 0;
    QString statusText_;
    QString extText_;
    QString textContent_;
    QString thumbnail_;
    // Only the newest of overlapping text reads is shown.
    int textReads_ = 0;
    bool thumbnailRequested_ = false;
};

} // namespace tessaport
