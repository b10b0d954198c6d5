#pragma once
// The busy window shown while an operation queues its commands. UI thread only.
// It takes no input and cannot be closed by the user; only TShowMsg::CloseMsg closes it.

#include <QString>
#include <QWidget>

class QLabel;

class Tfrm_Msg : public QWidget {
    Q_OBJECT
public:
    explicit Tfrm_Msg(QWidget *parent = nullptr);
    QString Text() const;

protected:
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    friend class TShowMsg;
    QLabel *lb_1 = nullptr;
    bool m_closing = false;
};

class TShowMsg {
public:
    TShowMsg() = delete;
    // A new window, shown and painted before returning; the caller owns it.
    static Tfrm_Msg *ShowMsg(const QString &text);
    // Closes and releases the window; null is ignored.
    static void CloseMsg(Tfrm_Msg *window);
};
