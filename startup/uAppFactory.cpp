#include "startup/uAppFactory.h"

#include "app/platform/uSingleInstance.h"

#include <QFileInfo>
#include <memory>

TAppFactory::TAppFactory(TCreateMainForm createMainForm, const QString &logPath,
                         const QString &configFileName)
    : m_createMainForm(std::move(createMainForm)), m_configFileName(configFileName)
{
    AppGlobal = new TAppGlobal(logPath);
}

TAppFactory::~TAppFactory()
{
    delete AppGlobal;
    AppGlobal = nullptr;
}

bool TAppFactory::BeforeStart()
{
    return true;
}

bool TAppFactory::InitCommService()
{
    // Links are opened by the user later, never at start-up. The environment is read
    // here once, not by each link as it opens.
    AppGlobal->ComFolder = qEnvironmentVariable("VELK_COM_DIR");
    return true;
}

bool TAppFactory::CreateMainForm()
{
    return m_createMainForm ? m_createMainForm() : true;
}

bool TAppFactory::Startup()
{
    if (!BeforeStart())
        return false;

    SetStatus(QStringLiteral("正在读取运行参数，初始化配置..."));
    // The tool's own options sit beside the settings record.
    const QString options = QFileInfo(m_configFileName).absolutePath() + QStringLiteral("/Options.ini");
    if (!AppGlobal->LoadConfig(m_configFileName) || !AppGlobal->InitParams(options))
        return false;

    SetStatus(QStringLiteral("正在初始化全局变量..."));
    if (!AppGlobal->InitMachines())
        return false;

    SetStatus(QStringLiteral("正在初始化接口..."));
    if (!AppGlobal->InitInterface())
        return false;

    SetStatus(QStringLiteral("正在初始化串口通讯服务..."));
    return InitCommService() && CreateMainForm();
}

void TAppFactory::SetStatus(const QString &text)
{
    m_status = text;
    ShowStatus();
}

int RunEntry(TAppHost &host, const TEntryOptions &options)
{
    auto instance = std::make_unique<TSingleInstance>(options.MutexName.toStdString());
    switch (instance->Result()) {
    case TSingleInstance::TResult::AlreadyRunning:
        host.ShowMessage(QStringLiteral("程序运行中，请不要重复启动程序！"), QStringLiteral("提示"),
                         MsgFlagsAlreadyRunning);
        instance->Release();
        return 0;
    case TSingleInstance::TResult::NameHeld:
        host.ShowSystemMessage(QStringLiteral("对象被占用，无法启动程序！"), QStringLiteral("信息"),
                               MsgFlagsNameHeld);
        return 0;
    case TSingleInstance::TResult::Acquired:
        break;
    }

    std::unique_ptr<TAppFactory> factory;
    try {
        host.InitApplication(QStringLiteral("VELK 终端工具"));
        factory = std::make_unique<TAppFactory>([&host] { return host.CreateMainForm(); }, options.LogPath,
                                                options.ConfigFileName);
        if (factory->Startup())
            host.RunEventLoop();
    } catch (...) {
        // A failed start-up ends quietly; the failure is in the log where it could be
        // written. An error that escapes the event loop is dropped the same way.
    }
    // The window goes first, closing its links and joining their threads while the
    // settings, the log and the registry it was handed still exist.
    host.DestroyMainForm();
    factory.reset();
    instance->Release();
    return 0;
}
