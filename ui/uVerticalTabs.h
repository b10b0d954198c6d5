#pragma once
// A tab control with its tabs along the left edge and their captions written downwards,
// one upright character under the other, as Chinese is written in a column (Qt's own
// left-hand tabs turn the caption on its side). UI thread only.

#include <QTabBar>
#include <QTabWidget>

class TVerticalTabBar : public QTabBar {
    Q_OBJECT
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
};

class TVerticalTabs : public QTabWidget {
    Q_OBJECT
public:
    explicit TVerticalTabs(QWidget *parent = nullptr);
};
