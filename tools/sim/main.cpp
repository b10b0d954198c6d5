// velk-sim: plays any number of new-firmware VELK terminals on a UDP port and/or a
// serial line, so the tool can be tried and tested without hardware.
//
// Terminals come from the options (one group) and/or from a terminals file, an INI file
// in which every section is a group of terminals. Keys are the options of the same name
// without the leading dashes; a key a group leaves out takes the option's value, and
// numbers that count up (SN, machine number, IP and MAC address) continue after the
// previous group. Comments start with ';'; a section may not be called [General], which
// the INI reader keeps for keys outside any section. tools/sim/terminals.sample.ini shows
// every key.
//
// It prints one line per frame received and sent ("udp 10.77.0.1:41487 -> #0
// CMD_SEARCH type=11"), a line "velk-sim ready" once its links are open, and a summary
// when it ends (SIGTERM, SIGINT or --max-seconds).

#include "uSimEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <random>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace sim;

namespace {

// Both ends of the signal pipe: OnSignal writes to index 1 and the main thread's QSocketNotifier
// watches index 0. Both stay -1 until socketpair in main fills them.
int g_signalPipe[2] = {-1, -1};

// Only a one-byte write happens inside the handler, since write may be called there and Qt may
// not; the result is ignored.
void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = write(g_signalPipe[1], &c, 1);
}

// Carries a message for the user. The parsers and AddGroup throw it, and main catches it once,
// prints the text to stderr and exits with 2.
struct TBad {
    QString Text;
};

// The length check refuses short forms that would still convert, such as "1A", so "00A000000001"
// is accepted and gives 0xA000000001.
std::uint64_t ParseHex48(const QString &text, const char *what)
{
    bool ok = false;
    const std::uint64_t v = text.toULongLong(&ok, 16);
    if (!ok || text.size() != 12)
        throw TBad{QStringLiteral("%1 must be 12 hexadecimal digits: %2").arg(what, text)};
    return v;
}

// Refuses IPv6 and host names and returns the address as a host-order number, so later code can
// step addresses with ++.
std::uint32_t ParseIp(const QString &text, const char *what)
{
    QHostAddress a;
    if (!a.setAddress(text) || a.protocol() != QAbstractSocket::IPv4Protocol)
        throw TBad{QStringLiteral("%1 is not an IPv4 address: %2").arg(what, text)};
    return a.toIPv4Address();
}

// Both bounds are inclusive and base picks the digits: ParseInt("11", "type", 0, 255, 16) gives
// 17, while "300" with 0..255 throws.
long ParseInt(const QString &text, const char *what, long lo, long hi, int base = 10)
{
    bool ok = false;
    const long v = text.toLong(&ok, base);
    if (!ok || v < lo || v > hi)
        throw TBad{QStringLiteral("%1 must be %2 to %3: %4").arg(what).arg(lo).arg(hi).arg(text)};
    return v;
}

// Most significant byte first: 0x02C0A8016400 becomes 02 C0 A8 01 64 00; bits above the low 48 are
// dropped.
std::array<std::uint8_t, 6> Bytes48(std::uint64_t v)
{
    std::array<std::uint8_t, 6> b{};
    for (int i = 5; i >= 0; --i, v >>= 8)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    return b;
}

// "[addr:]port"
std::pair<QHostAddress, quint16> ParseHostPort(const QString &text, const char *what)
{
    const int colon = text.lastIndexOf(':');
    const QString host = colon < 0 ? QStringLiteral("0.0.0.0") : text.left(colon);
    const auto port = static_cast<quint16>(ParseInt(text.mid(colon + 1), what, 1, 65535));
    return {QHostAddress(ParseIp(host, what)), port};
}

// Values of one group: a lookup that falls back to the command line.
class TGroupValues {
public:
    // cliFaults: the fault flags given on the command line, for groups naming none.
    TGroupValues(const QCommandLineParser &cli, QSettings *ini, QString cliFaults)
        : m_cli(cli), m_ini(ini), m_cliFaults(std::move(cliFaults)) {}
    // An option counts only when it was given explicitly, not when it merely has a default. This
    // is how a later group tells "continue counting" apart from "restart at this base".
    bool Has(const QString &key) const
    {
        return (m_ini && m_ini->contains(key)) || m_cli.isSet(key);
    }
    QString Get(const QString &key) const
    {
        // There is no "faults" option for the parser to answer, so a group without its own faults
        // key takes the single-flag faults given on the command line.
        if (key == QLatin1String("faults") && !(m_ini && m_ini->contains(key)))
            return m_cliFaults;
        // A key in the group's section wins over the command line.
        if (m_ini && m_ini->contains(key)) {
            const QVariant v = m_ini->value(key);
            // QSettings reads "a, b" as a list.
            return v.typeId() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString().trimmed();
        }
        // Returns the option's default when the option was not given.
        return m_cli.value(key);
    }

private:
    const QCommandLineParser &m_cli;
    // Null for the group built from the command line alone; then every key comes from m_cli.
    QSettings *m_ini;
    QString m_cliFaults;
};

// Numbers that count up across groups, and what is already taken.
struct TCounters {
    // Next values to hand out. The first group sets them from the -base keys, and so does any
    // later group that names a base; otherwise they go on from where the previous group stopped.
    std::uint64_t SN = 0;
    long Machine = 0;
    std::uint32_t Ip = 0;
    std::uint64_t Mac = 0;
    // Machine numbers and SNs taken so far in this run, so a group whose base overlaps an earlier
    // group skips them instead of repeating them.
    std::set<long> Machines;
    std::set<std::uint64_t> SNs;
};

// Which links main opens; this decides the link of terminals that have no link key.
struct TLinksGiven {
    bool Udp = false;
    bool Serial = false;
};

// Validates every key of the group before adding any terminal, then adds count terminals, each
// built from the same base with its own machine number, SN, IP and MAC.
void AddGroup(TSimEngine &engine, const TGroupValues &v, TCounters &next, const TLinksGiven &links,
              const QSet<long> &faultIds, bool firstGroup)
{
    // A count of 0 is accepted and adds nothing, but the group's bases are still parsed and still
    // move the counters.
    const int count = static_cast<int>(ParseInt(v.Get("count"), "count", 0, 65535));
    const QString kind = v.Get("kind").toLower();
    if (kind != "lan" && kind != "wifi" && kind != "can" && kind != "mixed")
        throw TBad{QStringLiteral("kind must be lan, wifi, can or mixed: %1").arg(kind)};
    // The first group always reads the bases, from its section or from the option defaults, so the
    // counters never start at zero.
    if (firstGroup || v.Has("sn-base"))
        next.SN = ParseHex48(v.Get("sn-base"), "sn-base");
    if (firstGroup || v.Has("machine-base"))
        next.Machine = ParseInt(v.Get("machine-base"), "machine-base", 1, 65535);
    if (firstGroup || v.Has("ip-base"))
        next.Ip = ParseIp(v.Get("ip-base"), "ip-base");
    if (firstGroup || v.Has("mac-base"))
        next.Mac = ParseHex48(v.Get("mac-base"), "mac-base");

    TTerminalConfig base;
    const QStringList version = v.Get("version").split('.');
    if (version.size() != 4)
        throw TBad{QStringLiteral("version must be four numbers a.b.c.d: %1").arg(v.Get("version"))};
    for (int i = 0; i < 4; ++i)
        base.Version[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ParseInt(version[i], "version", 0, 255));
    // The type is read as hexadecimal, so "11" is stored as 0x11.
    base.Type = static_cast<std::uint8_t>(ParseInt(v.Get("type"), "type", 0, 255, 16));
    base.Mode = static_cast<std::uint8_t>(ParseInt(v.Get("mode"), "mode", 0, 255));
    const auto server = ParseHostPort(v.Get("server"), "server");
    base.ServerIp = server.first.toIPv4Address();
    base.ServerPort = server.second;
    base.Mask = ParseIp(v.Get("mask"), "mask");
    base.Gateway = ParseIp(v.Get("gateway"), "gateway");
    base.TcpPort = static_cast<std::uint16_t>(ParseInt(v.Get("tcp-port"), "tcp-port", 0, 65535));
    base.SerSpeed = static_cast<std::uint32_t>(ParseInt(v.Get("ser-speed"), "ser-speed", 0, 0xFFFFFF));
    base.CanSpeed = static_cast<std::uint32_t>(ParseInt(v.Get("can-speed"), "can-speed", 0, 0xFFFFFF));
    // A Wi-Fi name or password longer than 16 bytes of UTF-8 is cut without an error.
    base.Ssid = v.Get("ssid").toUtf8().left(16);
    base.Password = v.Get("password").toUtf8().left(16);
    const QString link = v.Get("link").toLower();
    if (!link.isEmpty() && link != "udp" && link != "serial")
        throw TBad{QStringLiteral("link must be udp or serial: %1").arg(link)};

    double dropRate = v.Get("drop-rate").toDouble();
    if (dropRate < 0 || dropRate >= 1)
        throw TBad{QStringLiteral("drop-rate must be at least 0 and below 1: %1").arg(v.Get("drop-rate"))};
    QSet<QString> faults;
    // Names are trimmed and lowercased, and repeats collapse in the set, so "Silent, silent" is a
    // single fault.
    for (const QString &f : v.Get("faults").split(',', Qt::SkipEmptyParts)) {
        const QString name = f.trimmed().toLower();
        if (name != "refuse" && name != "silent" && name != "malformed" && name != "truncated")
            throw TBad{QStringLiteral("unknown fault: %1").arg(name)};
        faults.insert(name);
    }

    // "mixed" cycles by position: terminals 0, 1, 2 and 3 get Lan, Wifi, Can and Lan.
    static const TLinkType cycle[] = {TLinkType::Lan, TLinkType::Wifi, TLinkType::Can};
    for (int i = 0; i < count; ++i) {
        TTerminalConfig c = base;
        c.LinkType = kind == "mixed" ? cycle[i % 3]
                     : kind == "wifi" ? TLinkType::Wifi
                     : kind == "can"  ? TLinkType::Can
                                      : TLinkType::Lan;
        // An explicit link key wins. Otherwise CAN terminals take serial and LAN or WIFI terminals
        // take UDP, and each falls back to the other link when only one is open.
        if (!link.isEmpty())
            c.Link = link == "serial" ? TLink::Serial : TLink::Udp;
        else if (c.LinkType == TLinkType::Can)
            c.Link = links.Serial ? TLink::Serial : TLink::Udp;
        else
            c.Link = links.Udp ? TLink::Udp : TLink::Serial;
        // Skips taken numbers: if group one starts at 1 with count 3, it takes 1 to 3, and a
        // second group with machine-base 2 and count 2 then gets 4 and 5.
        while (next.Machines.count(next.Machine))
            ++next.Machine;
        // Checked after the skipping, so a value above 65535 is never cast to 16 bits.
        if (next.Machine > 65535)
            throw TBad{QStringLiteral("machine numbers run out above 65535")};
        while (next.SNs.count(next.SN))
            ++next.SN;
        c.Machine = static_cast<std::uint16_t>(next.Machine);
        next.Machines.insert(next.Machine++);
        c.SN = Bytes48(next.SN);
        next.SNs.insert(next.SN++);
        c.Ip = next.Ip++;
        c.Mac = Bytes48(next.Mac++);
        // With no --fault-ids, every terminal gets the group's drop rate and faults. Otherwise
        // only the listed machine numbers get them, and the rest keep the values TTerminalConfig
        // starts with.
        if (faultIds.isEmpty() || faultIds.contains(c.Machine)) {
            c.DropRate = dropRate;
            c.Refuse = faults.contains("refuse");
            c.Silent = faults.contains("silent");
            c.Malformed = faults.contains("malformed");
            c.Truncated = faults.contains("truncated");
        }
        engine.AddTerminal(c);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velk-sim"));
    // Line buffering makes each line on stdout appear as soon as it ends, even when stdout is a
    // pipe watched by a script.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral(
        "Plays new-firmware VELK terminals on UDP and serial links.\n"
        "\n"
        "Terminals come from the options below (one group of --count terminals) and/or from\n"
        "a terminals file (--config): an INI file in which every section is a group; its keys\n"
        "are the option names without dashes (count, kind, sn-base, machine-base, version,\n"
        "type, mode, ip-base, server, mask, gateway, mac-base, ssid, password, tcp-port,\n"
        "ser-speed, can-speed, link=udp|serial, drop-rate, faults=refuse,silent,malformed,\n"
        "truncated). Keys left out take the option's value; SN, machine number, IP and MAC\n"
        "continue after the previous group. Comments start with ';'. Do not name a section\n"
        "[General].\n"
        "\n"
        "LAN and WIFI terminals answer on UDP, RS232-CAN terminals on the serial line (each\n"
        "on the other link when only one is open). With neither --udp nor --serial it listens\n"
        "on UDP 0.0.0.0:41486. Prints one line per frame, \"velk-sim ready\" once its links are\n"
        "open, and a summary at the end (SIGTERM, SIGINT or --max-seconds)."));
    cli.addHelpOption();
    QList<QCommandLineOption> options = {
        {"config", "Terminals file (INI, see above).", "file"},
        {"count", "Terminals from the options (default 1; 0 with --config).", "n", "1"},
        {"kind", "Link type of those terminals: lan, wifi, can or mixed.", "kind", "lan"},
        {"sn-base", "SN of the first terminal, 12 hex digits; counts up.", "hex", "00A000000001"},
        {"machine-base", "Machine number of the first terminal; counts up, unique per run.", "n", "1"},
        {"version", "Firmware version a.b.c.d.", "version", "1.0.0.1"},
        {"type", "Terminal type byte, hexadecimal.", "hex", "11"},
        {"mode", "Working mode byte.", "n", "0"},
        {"ip-base", "IP address of the first terminal; counts up.", "ip", "192.168.1.100"},
        {"server", "Server address the terminals report.", "ip:port", "192.168.1.1:8000"},
        {"mask", "Subnet mask.", "ip", "255.255.255.0"},
        {"gateway", "Gateway address.", "ip", "192.168.1.1"},
        {"mac-base", "MAC address of the first terminal, 12 hex digits; counts up.", "hex", "02C0A8016400"},
        {"ssid", "Wi-Fi network name (at most 16 bytes).", "text", "velk-lab"},
        {"password", "Wi-Fi password (at most 16 bytes).", "text", "12345678"},
        {"tcp-port", "TCP port the terminals report.", "port", "8080"},
        {"ser-speed", "Serial line speed the terminals report.", "n", "38400"},
        {"can-speed", "CAN bus speed RS232-CAN terminals report.", "n", "125000"},
        {"link", "Put these terminals on udp or serial, whatever their link type.", "link"},
        {"udp", "UDP port the terminals listen on, [addr:]port (default 0.0.0.0:41486).", "[addr:]port"},
        {"serial", "Serial device (e.g. one end of a pty pair) for the serial terminals.", "path"},
        // The speed the tool's BaudRate setting starts at, so both ends agree untold.
        {"baud", "Serial line speed (any rate; 8N1, no flow control).", "n", "38400"},
        {"drop-rate", "Drop received image packets at this rate (0 to below 1); never the end-of-image frame, which cannot be asked for again.", "p", "0"},
        {"seed", "Seed of the random drops, garbage and spread (default: random, printed).", "n"},
        {"refuse", "Answer image announcements with 0x22 (refused)."},
        {"silent", "Answer nothing."},
        {"malformed", "Send garbage bytes instead of each reply."},
        {"truncated", "Cut each reply short."},
        {"fault-ids", "Apply the drop rate and the faults only to these machine numbers (3,5,...).", "list"},
        {"answer-spread-ms", "Spread answers to broadcasts over this many milliseconds.", "ms", "0"},
        {"own-address", "Send each UDP reply from the terminal's own IP address (ip-base ...), which must be an address of this host."},
        {"reask-ms", "Quiet time before missing packets are asked for again.", "ms", "300"},
        {"max-rounds", "Rounds of asking again before an image is given up.", "n", "10"},
        {"image-idle-ms", "Quiet time before the end-of-image frame after which an image is given up.", "ms", "10000"},
        {"max-seconds", "End after this many seconds.", "s"},
        {"quiet", "Print no frame lines: only important events and the summary."},
    };
    // Adds " Default: x." to options that have a default, unless the text already says "default"
    // (a case-sensitive match). For example, kind gains "Default: lan." and count keeps its own
    // wording.
    for (QCommandLineOption &o : options)
        if (!o.defaultValues().isEmpty() && !o.description().contains(QLatin1String("default")))
            o.setDescription(o.description() + QStringLiteral(" Default: %1.").arg(o.defaultValues().join(',')));
    cli.addOptions(options);
    cli.process(app);

    // With --quiet, only lines marked important and those sent through Always are printed.
    TSimLog log(cli.isSet("quiet"));
    // Every configuration error ends the same way: a message on stderr and exit code 2.
    auto fail = [&](const QString &text) {
        std::fprintf(stderr, "velk-sim: %s\n", qPrintable(text));
        return 2;
    };

    TEngineOptions eo;
    std::unique_ptr<TSimEngine> engine;
    TLinksGiven links;
    std::pair<QHostAddress, quint16> udpAt{QHostAddress(QHostAddress::AnyIPv4), 41486};
    try {
        // A given seed makes drops, garbage bytes and answer spread repeatable. Otherwise a random
        // seed is drawn and printed in the start line, so the run can be replayed.
        if (cli.isSet("seed")) {
            bool ok = false;
            eo.Seed = cli.value("seed").toULongLong(&ok);
            if (!ok)
                throw TBad{QStringLiteral("seed must be a number: %1").arg(cli.value("seed"))};
        } else {
            eo.Seed = std::random_device{}();
        }
        eo.AnswerSpreadMs = static_cast<int>(ParseInt(cli.value("answer-spread-ms"), "answer-spread-ms", 0, 600000));
        eo.OwnAddress = cli.isSet("own-address");
        eo.Timing.ReaskMs = static_cast<int>(ParseInt(cli.value("reask-ms"), "reask-ms", 1, 600000));
        eo.Timing.MaxRounds = static_cast<int>(ParseInt(cli.value("max-rounds"), "max-rounds", 1, 1000));
        eo.Timing.IdleMs = static_cast<int>(ParseInt(cli.value("image-idle-ms"), "image-idle-ms", 1, 86400000));
        // With neither option given, only UDP opens; with --serial alone, UDP stays closed unless
        // --udp is also given.
        links.Serial = cli.isSet("serial");
        links.Udp = cli.isSet("udp") || !links.Serial;
        if (cli.isSet("udp"))
            udpAt = ParseHostPort(cli.value("udp"), "udp");

        // "3,5" gives {3, 5}; an empty list applies faults to every terminal.
        QSet<long> faultIds;
        for (const QString &id : cli.value("fault-ids").split(',', Qt::SkipEmptyParts))
            faultIds.insert(ParseInt(id.trimmed(), "fault-ids", 1, 65535));
        // The single-flag faults join the group's fault list.
        QStringList cliFaults;
        for (const char *f : {"refuse", "silent", "malformed", "truncated"})
            if (cli.isSet(f))
                cliFaults << f;

        // The engine must exist before any group, because AddGroup hands each terminal to it.
        engine = std::make_unique<TSimEngine>(eo, log);
        TCounters next;
        bool first = true;
        if (cli.isSet("config")) {
            const QString file = cli.value("config");
            if (!QFileInfo(file).isFile())
                throw TBad{QStringLiteral("no terminals file %1").arg(file)};
            QSettings ini(file, QSettings::IniFormat);
            if (ini.status() != QSettings::NoError)
                throw TBad{QStringLiteral("cannot read the terminals file %1").arg(file)};
            // Each section becomes one group. next carries the counters from one section to the
            // next, and only the first section counts as firstGroup.
            for (const QString &group : ini.childGroups()) {
                ini.beginGroup(group);
                // count is required in a section so that a section cannot quietly take --count's
                // default.
                if (!ini.contains("count"))
                    throw TBad{QStringLiteral("group [%1] of %2 has no count").arg(group, file)};
                AddGroup(*engine, TGroupValues(cli, &ini, cliFaults.join(',')), next, links, faultIds, first);
                ini.endGroup();
                first = false;
            }
        }
        // The command-line group is added when there is no file, or after the file's groups when
        // --count is given too; in the second case it continues the file's counters.
        if (!cli.isSet("config") || cli.isSet("count"))
            AddGroup(*engine, TGroupValues(cli, nullptr, cliFaults.join(',')), next, links, faultIds, first);
    } catch (const TBad &bad) {
        return fail(bad.Text);
    }

    QString error;
    // Opened after the terminals exist, because OpenUdp on a wildcard address binds a socket for
    // each UDP terminal it finds.
    if (links.Udp && !engine->OpenUdp(udpAt.first, udpAt.second, &error))
        return fail(error);
    // The baud text is not checked here: text that is not a number becomes 0 and is passed to
    // OpenSerial as is.
    if (links.Serial && !engine->OpenSerial(cli.value("serial"), static_cast<qint32>(cli.value("baud").toLong()), &error))
        return fail(error);

    // Lists every terminal with its name, link type, link, IP, type as two hex digits and version,
    // before the ready line.
    for (const auto &t : engine->Terminals()) {
        const TTerminalConfig &c = t->Config();
        log.Line(QStringLiteral("terminal %1 %2 on %3, ip %4, type %5, version %6.%7.%8.%9")
                     .arg(t->Name(), LinkTypeName(std::uint8_t(c.LinkType)),
                          c.Link == TLink::Udp ? QStringLiteral("udp") : QStringLiteral("serial"),
                          IpText(c.Ip))
                     .arg(c.Type, 2, 16, QChar('0'))
                     .arg(c.Version[0]).arg(c.Version[1]).arg(c.Version[2]).arg(c.Version[3]));
    }

    // Signals end the event loop through a pipe, so the summary is printed and the links
    // closed on the main thread.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return fail(QStringLiteral("cannot make the signal pipe"));
    // The notifier runs on the main thread: it takes the byte and quits the event loop, so closing
    // the links and printing the summary happen after exec returns.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] auto n = read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    // Seconds may be fractional, so 2.5 gives a 2500 ms timer; text that is not a number reads as
    // 0 and is refused.
    if (cli.isSet("max-seconds")) {
        const double s = cli.value("max-seconds").toDouble();
        if (s <= 0)
            return fail(QStringLiteral("max-seconds must be above 0"));
        QTimer::singleShot(static_cast<int>(s * 1000), &app, &QCoreApplication::quit);
    }

    // Only links the engine actually holds open are listed.
    QStringList open;
    if (engine->HasUdp())
        open << QStringLiteral("udp %1:%2").arg(udpAt.first.toString()).arg(udpAt.second);
    if (engine->HasSerial())
        open << QStringLiteral("serial %1 at %2").arg(cli.value("serial"), cli.value("baud"));
    log.Always(QStringLiteral("velk-sim: %1 terminals on %2, seed %3")
                   .arg(engine->Terminals().size()).arg(open.join(QStringLiteral(", "))).arg(eo.Seed));
    // Printed once the links are open and the signal handlers are installed, so a script waiting
    // for it can start sending at once.
    log.Always(QStringLiteral("velk-sim ready"));
    const int rc = app.exec();
    // Closing first stops new frames, so the summary's counters are final; the log's writer thread
    // prints any queued lines when log is destroyed at the end of main.
    engine->Close();
    log.Always(engine->Summary());
    return rc;
}
