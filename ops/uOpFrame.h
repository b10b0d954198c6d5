#pragma once
// What every operation shares: its view, the on-screen log line and the busy window
// around its work. UI thread only.

#include "ops/uMainView.h"

#include <QString>
#include <utility>

// The text shown in every busy window.
extern const char *const BusyText;

class TOpFrame {
public:
    explicit TOpFrame(IMainView &view) : m_view(view) {}

    IMainView &View() const { return m_view; }

    // "time | message" on top of the on-screen log; never written to the day log.
    void AddLog(const QString &message) const;

    // Runs an operation inside a busy window that is closed on every way out.
    template <typename F> void RunBusy(F &&work) const
    {
        auto busy = m_view.ShowBusy(QString::fromUtf8(BusyText));
        std::forward<F>(work)();
    }

private:
    IMainView &m_view;
};
