#pragma once
// The simulator's links and the dispatch of received frames to the terminals on them.
//
// Everything here lives on the main thread: the UDP socket, the serial port, the
// terminals and their timers. Requests are handled as they arrive; answers leave at
// once unless an answer spread is asked for. Only TSimLog has a thread of its own, which
// does nothing but write queued lines to stdout.

#include "uSimTerminal.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSerialPort>
#include <QUdpSocket>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <random>
#include <vector>

namespace sim {

// Prints on its own writer thread: a reader that is slow to empty the pipe (a test busy
// on its own thread) must not hold up the answers. The main thread queues lines; the
// destructor (or Flush) writes what is queued and joins the writer.
class TSimLog {
public:
    explicit TSimLog(bool quiet);
    ~TSimLog();
    // Frame lines and minor events are left out when quiet; important ones never are.
    void Line(const QString &text, bool important = false);
    void Always(const QString &text);
    // Waits until every queued line is written.
    void Flush();

private:
    void Run();

    bool m_quiet;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_lines;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_writer;
};

struct TEngineOptions {
    int AnswerSpreadMs = 0;
    // UDP replies leave from the terminal's own address (it must be an address of this
    // host), as each terminal in the field sends from its own; else from whatever
    // address the route gives.
    bool OwnAddress = false;
    std::uint64_t Seed = 1;
    TImageTiming Timing;
};

class TSimEngine : public QObject {
    Q_OBJECT
public:
    TSimEngine(const TEngineOptions &options, TSimLog &log);
    ~TSimEngine() override;

    void AddTerminal(const TTerminalConfig &config);
    const std::vector<std::unique_ptr<TSimTerminal>> &Terminals() const { return m_terminals; }

    bool OpenUdp(const QHostAddress &address, quint16 port, QString *error);
    bool OpenSerial(const QString &path, qint32 baud, QString *error);
    bool HasUdp() const { return m_udp != nullptr; }
    bool HasSerial() const { return m_serial != nullptr; }
    void Close();

    QString Summary() const;

private:
    struct TRoute {
        TLink Link = TLink::Udp;
        QHostAddress Address;
        quint16 Port = 0;
        QHostAddress From;  // the source address to send from; null: the route's
    };

    void ReadDatagrams();
    void ReadFrom(QUdpSocket &socket);
    void BindOwnAddresses(quint16 port);
    void ReadSerial();
    void Dispatch(const QByteArray &bytes, const TRoute &from);
    void Send(TSimTerminal &t, const QByteArray &frame);
    void Transmit(const QByteArray &bytes, const TRoute &to, const QString &what, QUdpSocket *via = nullptr);
    QString RouteText(const TRoute &r) const;
    void CountSearch(int type);
    QString SearchSummary() const;
    QByteArray Mangle(const TTerminalConfig &c, const QByteArray &frame);

    TEngineOptions m_opt;
    TSimLog &m_log;
    std::mt19937_64 m_rng;
    std::vector<std::unique_ptr<TSimTerminal>> m_terminals;
    QHash<const TSimTerminal *, TRoute> m_routes;  // where each terminal answers to
    std::unique_ptr<QUdpSocket> m_udp;
    // A socket on a terminal's own address, where the machine has that address: its
    // unicast traffic arrives there and its answers leave from there, as in the field.
    std::map<const TSimTerminal *, std::unique_ptr<QUdpSocket>> m_own;
    std::unique_ptr<QSerialPort> m_serial;
    QString m_serialPath;
    TLineCutter m_cutter;
    bool m_dispatchingBroadcast = false;

    // Figures for the summary.
    qint64 m_received = 0;
    qint64 m_refused = 0;
    qint64 m_sent = 0;
    qint64 m_sendErrors = 0;
    qint64 m_dropped = 0;
    qint64 m_mangled = 0;
    // The type byte of every search received, so a run can show what the tool asked for:
    // each type with its count in the order first seen (-1: a search without the byte).
    std::vector<std::pair<int, qint64>> m_searchTypes;
    int m_lastSearchType = -1;
    qint64 m_searches = 0;
};

}  // namespace sim
