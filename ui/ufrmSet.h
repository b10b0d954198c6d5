#pragma once
// The settings dialog "参数设置": shows the settings record, checks the chosen local
// address and the speed, copies the controls into the record and saves it. UI thread only;
// link threads may read the record meanwhile (it locks for itself).

#include "app/uLGetAdapterInfo.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class TConfigFile;

// What the dialog uses besides the record, handed in by whoever opens it.
struct TSetDialogContext {
    QString ConfigFileName;      // where OK saves the record; a missing file is not created
    QString DeviceTypeFileName;  // read afresh each time the dialog opens
    // The host's network cards; may throw (EAdapterError or another std::exception).
    std::function<std::vector<TAdapterInfo>()> GetAdapters = GetAdapterList;
    // Gets one line when the device-type file is missing or damaged; may be empty.
    std::function<void(const QString &)> Log;
};

class Tfrm_Set : public QDialog {
    Q_OBJECT
public:
    Tfrm_Set(TConfigFile &config, TSetDialogContext ctx, QWidget *parent = nullptr);
    ~Tfrm_Set() override;

    // Shows the dialog modally, centred over parent. True when OK stored the values in the
    // record; they are then saved too, or, if the save failed, the user was told that they
    // hold for this run only.
    static bool Execute(TConfigFile &config, const TSetDialogContext &ctx, QWidget *parent = nullptr);

    // The local address OK will store.
    QString SelectedIP() const { return m_selectedIP; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    void BuildControls();
    void FormCreate();
    void LoadPosTypes();
    void LoadNetWorks();
    void LoadValues();
    void cbb_NetWorkChange(int index);
    void btn_OkClick();
    void btn_CancelClick();
    void ShowAdapterError();

    TConfigFile &m_config;
    TSetDialogContext m_ctx;
    QString m_selectedIP;
    std::vector<TAdapterInfo> m_adapters;  // the cards cbb_NetWork lists, in its order
    QString m_adapterError;                // shown once the dialog is on screen
    bool m_shown = false;

    QComboBox *cbb_PosType = nullptr;
    QCheckBox *chk_ComEnabled = nullptr;
    QComboBox *cbb_Com = nullptr;
    QComboBox *cbb_Baudrate = nullptr;
    QCheckBox *chk_TCPEnabled = nullptr;
    QSpinBox *edt_TCPServerPort = nullptr;
    QSpinBox *edt_TCPClientPort = nullptr;
    QCheckBox *chk_UdpEnabled = nullptr;
    QSpinBox *edt_UdpPort = nullptr;
    QSpinBox *edt_BroadcastPort = nullptr;
    QComboBox *cbb_NetWork = nullptr;
    QSpinBox *edt_ComDelay = nullptr;
    QSpinBox *edt_UdpDelay = nullptr;
    QSpinBox *edt_TCPInterval = nullptr;
    QSpinBox *edt_ComInterval = nullptr;
    QPushButton *btn_Ok = nullptr;
    QPushButton *btn_Cancel = nullptr;
};
