#pragma once

// Finding and waiting for the window's items in the programs that drive a
// real window (the documentation pictures, the check against the command line).

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tessaport::test {

inline constexpr int driverWaitLimitMs = 30000;

// Waits for a state the program needs; without it there is no point going on.
inline void require(const std::function<bool()>& condition, const char* what)
{
    if (!QTest::qWaitFor(condition, driverWaitLimitMs)) {
        std::fprintf(stderr, "gave up waiting for %s\n", what);
        std::exit(1);
    }
}

// The first visible item with this objectName below `root`.
inline QQuickItem* findItem(QObject* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) {
        if (auto* item = qobject_cast<QQuickItem*>(root); item && item->isVisible()) return item;
    }
    QObjectList children = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (!children.contains(child)) children.append(child);
        }
    }
    for (QObject* child : children) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

inline QQuickItem* requireItem(QQuickWindow& window, const QString& name)
{
    QQuickItem* found = nullptr;
    require([&] { return (found = findItem(window.contentItem(), name)) != nullptr; }, qPrintable(name));
    return found;
}

// The window's pages have stopped moving.
inline void waitForPages(QQuickWindow& window)
{
    QQuickItem* stack = requireItem(window, "pageStack");
    require([&] { return !stack->property("busy").toBool(); }, "the pages to settle");
    QQuickTest::qWaitForPolish(&window);
}

} // namespace tessaport::test
