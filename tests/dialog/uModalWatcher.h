#pragma once
// Acting on windows that the code under test runs in an event loop of its own (message
// boxes, a dialog's exec): a timer looks for the active modal window every few
// milliseconds and hands each new one over once.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace dlgtest {

class TModalWatcher {
public:
    using TAct = std::function<void(QWidget *)>;

    // Stops after limitMs; a modal dialog still open then is rejected, so that a test whose
    // window never came up fails instead of hanging.
    explicit TModalWatcher(TAct act, int limitMs = 20000) : m_act(std::move(act))
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, limitMs] {
            QWidget *w = QApplication::activeModalWidget();
            if (m_clock.elapsed() > limitMs) {
                m_timer.stop();
                if (auto *d = qobject_cast<QDialog *>(w))
                    d->reject();
                return;
            }
            if (w && w->isVisible() && w != m_last) {
                m_last = w;
                m_act(w);
            }
        });
        m_timer.start();
    }

private:
    TAct m_act;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QPointer<QWidget> m_last;
};

// Reads every message box that comes up and closes it with a click on its OK button.
class TBoxAnswerer {
public:
    struct TBox {
        QString Text, Caption;
        QMessageBox::Icon Icon;
    };
    std::vector<TBox> Boxes;

    TBoxAnswerer()
        : m_watcher([this](QWidget *w) {
              auto *box = qobject_cast<QMessageBox *>(w);
              if (!box)
                  return;
              Boxes.push_back({box->text(), box->windowTitle(), box->icon()});
              QAbstractButton *ok = box->button(QMessageBox::Ok);
              QTest::mouseClick(ok ? ok : box->buttons().front(), Qt::LeftButton);
          })
    {
    }
    QStringList Texts() const
    {
        QStringList out;
        for (const TBox &b : Boxes)
            out << b.Text;
        return out;
    }

private:
    TModalWatcher m_watcher;
};

}  // namespace dlgtest
