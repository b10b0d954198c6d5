#pragma once
// The settings record: a packed 298-byte little-endian record, the file Config/Config.pts.
// Thread use: written by the settings dialog on the UI thread; read by link threads
// (UdpDelay, ComDelay ...). Every accessor takes the record's own lock.

#include <QString>
#include <array>
#include <cstdint>
#include <mutex>

class TConfigFile {
public:
    static constexpr int RecordSize = 298;
    using TRecord = std::array<std::uint8_t, RecordSize>;

    TConfigFile();  // all 298 bytes zero
    virtual ~TConfigFile();

    TConfigFile(const TConfigFile &) = delete;
    TConfigFile &operator=(const TConfigFile &) = delete;

    // What the last LoadFromFile left in the record, and why.
    enum class TLoadOutcome {
        NotLoaded,   // no load yet: all zero
        Loaded,      // the file's 298 bytes
        Created,     // defaults, now also in a new file
        NotCreated,  // defaults in memory only: no file could be made or written
        Unreadable,  // all zero: the file exists but could not be opened or read
        WrongSize,   // all zero: the file is not 298 bytes long
    };

    // Virtual so that start-up can be tested against a record whose load fails.
    virtual bool LoadFromFile(const QString &fileName);
    TLoadOutcome LoadOutcome() const;
    qint64 LoadedFileSize() const;  // size of the file the last load found; -1 when none
    // False when the file is missing (and not to be created) or cannot be opened or
    // written in full.
    bool SaveToFile(const QString &fileName, bool createIfMissing = false);

    bool UDPEnabled() const;            void SetUDPEnabled(bool v);
    std::uint16_t UDPPort() const;      void SetUDPPort(std::uint16_t v);
    std::uint16_t UDPBroadcastPort() const; void SetUDPBroadcastPort(std::uint16_t v);
    bool TCPEnabled() const;            void SetTCPEnabled(bool v);
    std::uint16_t TCPServerPort() const; void SetTCPServerPort(std::uint16_t v);
    std::uint16_t TCPClientPort() const; void SetTCPClientPort(std::uint16_t v);
    bool ComEnabled() const;            void SetComEnabled(bool v);
    std::uint8_t ComPort() const;       void SetComPort(std::uint8_t v);
    std::uint32_t BaudRate() const;     void SetBaudRate(std::uint32_t v);
    std::uint8_t NetWorkIndex() const;  void SetNetWorkIndex(std::uint8_t v);
    std::uint16_t ComDelay() const;     void SetComDelay(std::uint16_t v);
    std::uint16_t UdpDelay() const;     void SetUdpDelay(std::uint16_t v);
    std::uint16_t TCPInterval() const;  void SetTCPInterval(std::uint16_t v);
    std::uint16_t ComInterval() const;  void SetComInterval(std::uint16_t v);
    std::uint8_t PosType() const;       void SetPosType(std::uint8_t v);
    QString LocalIP() const;            void SetLocalIP(const QString &v);

    TRecord Record() const;
    void SetRecord(const TRecord &r);

private:
    mutable std::mutex m_lock;
    TRecord m_rec{};
    TLoadOutcome m_loadOutcome = TLoadOutcome::NotLoaded;
    qint64 m_loadedFileSize = -1;
};
