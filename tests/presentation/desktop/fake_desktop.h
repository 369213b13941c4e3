/*
 * Three fakes implement the desktop interfaces without touching a real desktop and share one
 * DesktopCalls. A command that returns bool logs its text first and then looks its name up in the
 * failing set, so a failed call still shows in the list but changes no state. Tests choose the
 * failures beforehand, play the user through the public fields and requestClose, and compare the
 * shared list afterwards.
 */
#pragma once

// Stand-ins for the main window, the tray icon and the taskbar that write every call into one
// shared list (so the order across them shows), and can be told to fail a call.

#include "presentation/desktop_integration/desktop_platform.h"

#include <QSet>
#include <QStringList>

#include <memory>

namespace morvex::test {

struct DesktopCalls {
    QStringList calls;
    // A listed name keeps failing until the test removes it; take() empties the calls but leaves
    // this set alone.
    QSet<QString> failing; // names of calls that fail, e.g. "tray.icon"
    bool fails(const QString &name) const { return failing.contains(name); }
    // Hands over the calls and starts a new list, so the next comparison sees only what happened
    // since this one.
    QStringList take()
    {
        QStringList c = calls;
        calls.clear();
        return c;
    }
};

class FakeWindow final : public DesktopWindow {
public:
    explicit FakeWindow(std::shared_ptr<DesktopCalls> log) : m_log(std::move(log)) { }

    // The getters return these three as they stand, so a test can store an empty optional to make
    // a state query give no answer.
    std::optional<bool> visible = true;
    std::optional<bool> minimized = false;
    std::optional<bool> focused = true;
    bool preventClose = false;
    bool closed = false;
    // Not owned. requestClose calls through it, so a listener that dies before the window has to
    // be cleared with setListener(nullptr) first.
    DesktopWindowListener *listener = nullptr;

    // What the desktop does when the user closes the window.
    void requestClose()
    {
        // With prevent-close on, the window stays open and only the listener hears of the request;
        // with no listener set, nothing happens at all.
        if (preventClose) {
            if (listener)
                listener->onWindowClose();
            return;
        }
        closed = true;
        m_log->calls << QStringLiteral("window.closed");
    }

    bool initialise() override { return record(QStringLiteral("window.init")); }
    bool setPreventClose(bool on) override
    {
        // The argument is part of the logged text but not of the name: failing
        // "window.preventClose" refuses both on and off. A refusal keeps the old value, which
        // requestClose goes on obeying.
        if (!record(QStringLiteral("window.preventClose ") + (on ? "on" : "off")))
            return false;
        preventClose = on;
        return true;
    }
    std::optional<bool> isPreventClose() const override { return preventClose; }
    void setListener(DesktopWindowListener *l) override
    {
        // Only attaching is logged. Clearing with null stays silent, so it adds no entry to the
        // expected list.
        if (l)
            m_log->calls << QStringLiteral("window.listener");
        listener = l;
    }
    bool hide() override
    {
        if (!record(QStringLiteral("window.hide")))
            return false;
        // Hiding leaves minimized and focused untouched; a test that wants them to change together
        // sets them itself.
        visible = false;
        return true;
    }
    bool show() override
    {
        if (!record(QStringLiteral("window.show")))
            return false;
        visible = true;
        return true;
    }
    bool restore() override
    {
        if (!record(QStringLiteral("window.restore")))
            return false;
        minimized = false;
        return true;
    }
    bool focus() override
    {
        if (!record(QStringLiteral("window.focus")))
            return false;
        // Focus succeeds even on a hidden or minimized window, so a wrong order of show, restore
        // and focus shows only in the list.
        focused = true;
        return true;
    }
    std::optional<bool> isVisible() const override { return visible; }
    std::optional<bool> isMinimized() const override { return minimized; }
    std::optional<bool> isFocused() const override { return focused; }
    bool destroy() override
    {
        if (!record(QStringLiteral("window.destroy")))
            return false;
        // Gone for good, whatever prevent-close says.
        closed = true;
        // The same text as a close by the user, so a successful destroy leaves two entries,
        // "window.destroy" and "window.closed", while a failed one leaves just the first.
        m_log->calls << QStringLiteral("window.closed");
        return true;
    }

private:
    // Logs the whole text but matches failures on the part before the first space:
    // "window.preventClose on" is looked up as "window.preventClose".
    bool record(const QString &call)
    {
        m_log->calls << call;
        return !m_log->fails(call.section(QLatin1Char(' '), 0, 0));
    }
    std::shared_ptr<DesktopCalls> m_log;
};

class FakeTray final : public TrayIconBackend {
public:
    explicit FakeTray(std::shared_ptr<DesktopCalls> log) : m_log(std::move(log)) { }
    TrayListener *listener = nullptr;
    bool shown = false;

    bool setIcon(int count) override
    {
        if (!record(QStringLiteral("tray.icon %1").arg(count)))
            return false;
        // Set only on success, so a failed update leaves an icon that is already up still shown,
        // and a failed first call leaves it absent.
        shown = true;
        return true;
    }
    bool isShown() const override { return shown; }
    void setListener(TrayListener *l) override
    {
        if (l)
            m_log->calls << QStringLiteral("tray.listener");
        listener = l;
    }
    bool setToolTip(const QString &text) override
    {
        return record(QStringLiteral("tray.tooltip ") + text);
    }
    bool setContextMenu(const QList<TrayMenuEntry> &entries) override
    {
        QStringList parts;
        // An entry with an empty key becomes "-" and its label is dropped. An entry with key
        // "open" and label "Open", followed by one without a key, is logged as "tray.menu
        // open=Open|-".
        for (const TrayMenuEntry &e : entries)
            parts << (e.key.isEmpty() ? QStringLiteral("-") : e.key + QLatin1Char('=') + e.label);
        return record(QStringLiteral("tray.menu ") + parts.join(QLatin1Char('|')));
    }
    bool popUpContextMenu() override { return record(QStringLiteral("tray.popup")); }
    bool destroy() override
    {
        if (!record(QStringLiteral("tray.destroy")))
            return false;
        shown = false;
        return true;
    }

private:
    bool record(const QString &call)
    {
        m_log->calls << call;
        return !m_log->fails(call.section(QLatin1Char(' '), 0, 0));
    }
    std::shared_ptr<DesktopCalls> m_log;
};

class FakeTaskbar final : public TaskbarBadge {
public:
    explicit FakeTaskbar(std::shared_ptr<DesktopCalls> log) : m_log(std::move(log)) { }
    bool setOverlay(int count, const QString &description) override
    {
        // A count of 3 with the description "3 unread" gives "taskbar.set 3 '3 unread'"; the
        // quotes make an empty description visible. The failure lookup uses the bare name.
        m_log->calls << QStringLiteral("taskbar.set %1 '%2'").arg(count).arg(description);
        return !m_log->fails(QStringLiteral("taskbar.set"));
    }
    bool resetOverlay() override
    {
        m_log->calls << QStringLiteral("taskbar.reset");
        return !m_log->fails(QStringLiteral("taskbar.reset"));
    }

private:
    std::shared_ptr<DesktopCalls> m_log;
};

} // namespace morvex::test
