#pragma once

// Qt's own consistency checks of a list model (row counts, indexes, and the
// order of the insert, remove and change signals), collected as test failures.

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <QStringList>

#include <memory>

namespace tessaport::test {

class ModelChecks {
public:
    explicit ModelChecks(QAbstractItemModel* model)
    {
        current_ = this;
        previousHandler_ = qInstallMessageHandler(&ModelChecks::collect);
        tester_ =
            std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelChecks()
    {
        tester_.reset();
        qInstallMessageHandler(previousHandler_);
        current_ = nullptr;
    }
    ModelChecks(const ModelChecks&) = delete;
    ModelChecks& operator=(const ModelChecks&) = delete;

    // What the checks found wrong so far, one line each.
    const QStringList& failures() const { return failures_; }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (current_ && context.category && QLatin1String(context.category) == QLatin1String("qt.modeltest")) {
            current_->failures_.append(message);
            return;
        }
        if (current_ && current_->previousHandler_) current_->previousHandler_(type, context, message);
    }

    static inline ModelChecks* current_ = nullptr;
    QtMessageHandler previousHandler_ = nullptr;
    QStringList failures_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

} // namespace tessaport::test
