#pragma once
// The status bars under the device list: upgrade file and packet count, terminal count,
// and the two progress panes. UI thread only.

#include <QLabel>
#include <QWidget>

// A progress pane: done of total as a bar with its percentage; 0 of 0 shows 0 %.
class TProgressPane : public QWidget {
    Q_OBJECT
public:
    explicit TProgressPane(QWidget *parent = nullptr);
    void SetProgress(int done, int total);
    int Done() const { return m_done; }
    int Total() const { return m_total; }
    int Percent() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_done = 0;
    int m_total = 0;
};

// A status pane: a sunken label of fixed width that shows its full text as a hint.
class TStatusPane : public QLabel {
    Q_OBJECT
public:
    TStatusPane(const QString &name, const QString &text, int width, QWidget *parent);
    void SetCaption(const QString &text);
};

class TPosStatusBars : public QWidget {
    Q_OBJECT
public:
    explicit TPosStatusBars(QWidget *parent = nullptr);

    TStatusPane *rsp_FilePath = nullptr;
    TStatusPane *rsp_PackegCount = nullptr;
    TStatusPane *rsp_PosCount = nullptr;
    TProgressPane *rps_process = nullptr;
    TProgressPane *rps_Udpprocess = nullptr;
};
