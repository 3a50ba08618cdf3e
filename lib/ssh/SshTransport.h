// The client side of one SSH-2 connection (RFC 4253): the TCP connection, the identification
// exchange, the negotiated algorithms and keys, the packet protection of both directions, the
// message loop and the channel pool. Shared by reference count; every operation runs under
// the transport's own recursive lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/DataBuffer.h"
#include "lib/core/RefCountedObject.h"
#include "lib/core/StringBuffer.h"
#include "lib/core/XString.h"
#include "lib/crypto/Fortuna.h"
#include "lib/crypto/SymSettings.h"
#include "lib/crypto/ChachaPolyContext.h"
#include "lib/crypto/Cipher.h"
#include "lib/net/VorlaneSocket.h"
#include "lib/pubkey/EccKey.h"
#include "lib/pubkey/VorlaneBignum.h"
#include "lib/pubkey/VorlaneDh.h"
#include "lib/runtime/Deflate.h"
#include "lib/ssh/ChannelPool.h"

namespace vorlane {

class LogBase;
class ProgressMonitor;
class SocketParams;
class SshReadParams;
class _clsTls;
class ExtPtrArraySb;
class _voPublicKey;
class SshChannel;
class XString;


class SshTransport : public RefCountedObject {
public:
    static constexpr const char *kClientVersion = "SSH-2.0-PuTTY_Release_0.70";
    static constexpr uint32_t kMaxPacketLength = 36864;

    // A new transport holding one reference for the caller, or null when memory runs out.
    static SshTransport *create();
    ~SshTransport() override;
    SshTransport(const SshTransport &) = delete;
    SshTransport &operator=(const SshTransport &) = delete;

    // ---- settings ----
    void setHostname(const char *host);
    void setPort(uint32_t port) { m_port = port; }
    void setIdleTimeoutMs(int32_t ms) { m_idleTimeoutMs = static_cast<uint32_t>(ms); }
    void setIgnoreIntervalMs(uint32_t ms) { m_ignoreIntervalMs = ms; }
    void setAllowCompression(bool on) { m_allowCompression = on; }
    // Offer the algorithms kept only for old servers: the "none" MAC, diffie-hellman-group1,
    // ssh-dss, arcfour, 3des, blowfish, hmac-md5 and the 96-bit MAC. Off by default.
    void setAllowWeakAlgorithms(bool on) { m_allowWeakAlgorithms = on; }
    // The known-hosts file (OpenSSH's format) the server's host key is checked against;
    // ~/.ssh/known_hosts by default.
    void setKnownHostsPath(const char *path);
    // Accept a server whose host key has this fingerprint ("SHA256:..." as ssh-keygen
    // prints it, or "MD5:hh:hh:..." / the bare MD5 hex pairs) instead of the known-hosts check.
    void setAcceptedHostKeyFingerprint(const char *fingerprint);
    void initReadParams(SshReadParams &read) const;

    // ---- pass-through to the TCP socket ----
    void setTcpNoDelay(bool on, LogBase &log);
    bool setKeepAlive(bool on);
    void setSoRcvBuf(int32_t bytes, LogBase &log);
    void setSoSndBuf(int32_t bytes, LogBase &log);
    void setMaxRecvBandwidth(int32_t bytesPerSecond);
    void setMaxSendBandwidth(int32_t bytesPerSecond);
    void setBulkSendBehavior(int32_t enabled, int32_t bulkHost);
    void setPerfMonEnabled(int32_t on);
    void beginPerfChunk(bool receive, LogBase &log);
    void endPerfChunk(bool receive, LogBase &log, ProgressMonitor *monitor);
    bool getSockName(StringBuffer &address, int32_t &port, LogBase &log);
    // The TCP connection to the SSH server (for socket options).
    VorlaneSocket &tcpSocket() { return m_socket; }
    void logSocketOptions(LogBase &log);
    bool isConnected(LogBase &log);
    bool isSocketClosed();
    void forceCloseSocket(LogBase &log);
    bool waitForData(SocketParams &params, LogBase &log);
    bool checkSendIgnore(SocketParams &params, LogBase &log);
    bool sendIgnore(const DataBuffer &data, SocketParams &params, LogBase &log);
    bool sendDisconnect(SocketParams &params, LogBase &log);

    // TCP connect and set-up with the retries; true when ready for user authentication.
    bool connectAndSetup(_clsTls &settings, SocketParams &params, LogBase &log);
    // "serverversion", "...fingerprint...", "hostname", "clientversion", "...authbanner...",
    // "...disconnectreason...".
    bool stringPropContains(const char *propName, const char *text);

    // ---- packet layer ----
    // Frames, compresses, pads, encrypts and MACs the payload (message number first) and
    // sends it; totalLen is the packet size without the MAC.
    bool sendPacket(const char *name, const char *detail, DataBuffer &payload, uint32_t &totalLen,
                    SocketParams &params, LogBase &log);
    // One packet's payload, never empty: a packet without a message number is refused and
    // ends the connection. timeoutMs 0 means the idle time-out; it and the poll flag apply to
    // the first read of the packet.
    bool readSshPacket(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    // Takes the negotiated algorithms and derived keys into force for both directions.
    bool installNewKeys(LogBase &log);
    // Turns on "zlib@openssh.com" once user authentication has succeeded.
    void startDelayedCompression(LogBase &log);

    // ---- message loop ----
    bool sshReadMessage(SshReadParams &read, SocketParams &params, LogBase &log);
    bool readExpectedMessage(SshReadParams &read, bool skipWindowAdjust, SocketParams &params, LogBase &log);
    bool handleTransportMessage(uint32_t msgType, const DataBuffer &payload, SshReadParams &read,
                                SocketParams &params, LogBase &log);
    bool totalTimeExceeded(SshReadParams &read, SocketParams &params);
    // ---- channels ----
    // Sends CHANNEL_OPEN and waits for the answer; owns the channel from the call on (deleted
    // on failure, in the pool on success with its local number in channelNum).
    bool sshTransportOpenChannel(SshChannel *channel, int32_t &msgType, int32_t &channelNum, uint32_t &reasonCode,
                                 StringBuffer &description, SshReadParams &read, SocketParams &params, LogBase &log,
                                 bool &disconnected);
    // All the bytes as CHANNEL_DATA, never more than the server's window allows.
    bool channelSendData2(int32_t channelNum, const unsigned char *data, int32_t length, uint32_t sizeHint,
                          SshReadParams &read, SocketParams &params, LogBase &log);
    bool readChannelData(int32_t channelNum, SshReadParams &read, SocketParams &params, LogBase &log);
    bool readChannelDataEx(int32_t channelNum, bool dataOnly, SshReadParams &read, SocketParams &params,
                           LogBase &log);
    bool closeChannel(int32_t channelNum, bool &disconnected, SshReadParams &read, SocketParams &params,
                      LogBase &log);
    bool channelSendClose(int32_t channelNum, SocketParams &params, LogBase &log);
    bool readChannelToClose(int32_t channelNum, SshReadParams &read, SocketParams &params, LogBase &log,
                            bool &disconnected);
    bool parseExitSignal(const DataBuffer &payload, SshChannel &channel, LogBase &log);
    bool checkSendWindowAdjust(SshChannel &channel, uint32_t received, SocketParams &params, LogBase &log);
    bool sendChannelReply(bool success, SshChannel &channel, SocketParams &params, LogBase &log);
    bool readUntilRcvWindowAdjust(SshChannel &channel, SshReadParams &read, SocketParams &params, LogBase &log);
    // Channel messages (91 to 100) for the channel code.
    bool processChannelMsg(uint32_t msgType, int32_t channelNum, DataBuffer &payload, SshReadParams &read,
                           SocketParams &params, LogBase &log);

    // ---- user authentication ----
    // Which keyboard-interactive prompts get the password: comma-separated words, a prompt
    // containing one of them (any case) qualifies; "*" allows every prompt. "password" by default.
    void setPasswordPromptWords(const char *words) { m_passwordPromptWords.setString(words != nullptr ? words : ""); }
    // failCode: 1 service or I/O, 2 unusable key, 3 no usable method, 4 protocol error,
    // 5 credentials rejected, 7 password change asked.
    bool sshAuthenticatePw(XString &user, XString &password, int32_t &failCode, SocketParams &params, LogBase &log,
                           bool &passwordChange);
    bool requestUserAuthService(SocketParams &params, LogBase &log);
    void userAuthNonSuccess(const DataBuffer &payload, LogBase &log);
    bool sshKeyboardInteractive(ExtPtrArraySb &responses, SocketParams &params, LogBase &log,
                                ExtPtrArraySb &prompts, bool &done, bool &passwordChange);
    bool getKeyboardAuthResponse(bool alreadyAnswered, XString &xml, SocketParams &params, LogBase &log);
    // Public-key authentication with the private key, then the password (UTF-8, or null) when
    // the server asks for both. The failure codes are those of sshAuthenticatePw.
    bool sshAuthenticatePk(XString &user, const char *password, _voPublicKey &key, int32_t &failCode,
                           SocketParams &params, LogBase &log);
    // True once the server has sent USERAUTH_SUCCESS.
    bool isAuthenticated() const { return m_authenticated; }

    // ---- state queries ----
    const StringBuffer &serverVersion() const { return m_serverVersion; }
    const StringBuffer &hostKeyFingerprint() const { return m_hostKeyFingerprint; }
    // "SHA256:" and the unpadded base64 of the SHA-256 of the host-key blob.
    void hostKeyFingerprintSha256(StringBuffer &out) const;
    const DataBuffer &sessionId() const { return m_sessionId; }
    const DataBuffer &hostKey() const { return m_hostKey; }
    int32_t keyAlg() const { return m_keyAlg; }
    uint32_t hostKeyAlg() const { return m_hostKeyAlg; }
    uint32_t inCipher() const { return m_inCipher; }
    uint32_t outCipher() const { return m_outCipher; }
    uint32_t inMac() const { return m_inMac; }
    uint32_t outMac() const { return m_outMac; }
    uint32_t inCompression() const { return m_inCompression; }
    uint32_t outCompression() const { return m_outCompression; }
    int32_t userAuthRsaSigAlg() const { return m_userAuthRsaSigAlg; }
    bool strictKex() const { return m_strictKex; }
    // Key exchanges completed on this connection (1 after the set-up, more after rekeys).
    uint32_t kexCount() const { return m_kexCount; }
    uint32_t disconnectReason() const { return m_disconnectReason; }
    const StringBuffer &disconnectText() const { return m_disconnectText; }
    const XString &authBanner() const { return m_authBanner; }
    ChannelPool &channelPool() { return m_channelPool; }
    uint32_t channelSendCounter() const { return m_channelSendCounter; }

    // ---- key exchange (used by the set-up and the message loop) ----
    bool build_kexInit(DataBuffer &payload, LogBase &log);
    bool sendKexInit(SocketParams &params, LogBase &log);
    // failCode: 4 cipher, 5 MAC, 1 compression, 3 key exchange, 2 host key.
    bool serverKex(const DataBuffer &payload, int32_t &failCode, LogBase &log);
    void kexKeyBits(uint32_t &numBits, uint32_t &pbits, LogBase &log) const;
    bool sendDhInit(uint8_t msgType, uint32_t numBits, const char *msgName, SocketParams &params, LogBase &log);
    bool sendEcDhInit(SocketParams &params, LogBase &log);
    bool sendCurve25519Init(SocketParams &params, LogBase &log);
    bool computeExchangeHash(uint32_t replyMsgType, uint32_t pbits, LogBase &log);
    bool calculateKeys(LogBase &log);
    bool verifyHostKey(LogBase &log);
    bool rekeyStart(const DataBuffer &payload, SshReadParams &read, SocketParams &params, LogBase &log);
    bool rekeyKexDhGexGroup(const DataBuffer &payload, SshReadParams &read, SocketParams &params, LogBase &log);
    bool rekeyKexDhReply(const DataBuffer &payload, SshReadParams &read, SocketParams &params, LogBase &log);
    bool rekeyNewKeys(const DataBuffer &payload, SshReadParams &read, SocketParams &params, LogBase &log);

private:
    friend class SshTransportTestAccess;
    SshTransport();

    // set-up
    bool sshConnect(_clsTls &settings, SocketParams &params, LogBase &log);
    bool readServerVersion(SocketParams &params, LogBase &log);
    bool sshSetupConnection(bool &retryGex, bool &retryCompression, SocketParams &params, LogBase &log);
    void closeTcpConnection(SocketParams &params, LogBase &log);
    void applyServerAdjustments(LogBase &log);
    // The first exchange after the server's KEXINIT; its failures set the retry flags.
    bool firstKeyExchange(bool &retryGex, SocketParams &params, LogBase &log);
    // Reads until a message other than IGNORE (and DEBUG while setting up); strict key
    // exchange refuses anything unexpected during the first exchange.
    bool readKexMessage(DataBuffer &payload, const char *reasonTag, SocketParams &params, LogBase &log);
    bool sendGexRequest(uint32_t pbits, SocketParams &params, LogBase &log);
    bool parseGexGroup(const DataBuffer &payload, LogBase &log);
    bool parseKexReply(const DataBuffer &payload, LogBase &log);
    bool loadKexGroup(bool rekey, LogBase &log);
    bool sendClientKexMessage(uint32_t numBits, SocketParams &params, LogBase &log);
    bool sendNewKeys(SocketParams &params, LogBase &log);
    bool calculateKey(uint32_t needed, char letter, DataBuffer &out, LogBase &log);
    bool appendSharedSecret(DataBuffer &out) const;
    bool checkKnownHost(LogBase &log);
    // Ends the connection at once after a packet or message we refuse; no retry follows.
    void refuseConnection(SocketParams &params, LogBase &log);
    // Moves the algorithms of the keys the known-hosts file holds for this host to the front.
    void preferKnownHostKeys(std::vector<std::string> &hostKeys) const;

    // packet layer
    bool readFirstBlock(unsigned char *block, uint32_t n, bool poll, uint32_t timeoutMs, SocketParams &params,
                        LogBase &log);
    bool readRemainder(unsigned char *dest, uint32_t n, SocketParams &params, LogBase &log);
    // Length in clear (encrypt-then-MAC, AES-GCM): the length, then body and MAC or tag into
    // m_cipherIn, with m_packet holding the length bytes.
    bool readClearLengthPacket(unsigned char lenBytes[4], uint32_t &packetLength, uint32_t multipleOf, bool poll,
                               uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool readSshPacketEtm(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool readSshPacketGcm(DataBuffer &payload, bool poll, uint32_t timeoutMs, SocketParams &params, LogBase &log);
    bool finishPacket(DataBuffer &plain, DataBuffer &payload, SocketParams &params, LogBase &log);
    bool decompressPayload(const unsigned char *data, uint32_t n, DataBuffer &out, LogBase &log);
    bool computeMac(bool outgoing, uint32_t seq, const unsigned char *a, uint32_t aLen, const unsigned char *b,
                    uint32_t bLen, DataBuffer &out, LogBase &log);
    bool installDirection(bool outgoing, LogBase &log);
    void macFailure(const char *text, SocketParams &params, LogBase &log);
    uint32_t paddingBlockSize() const;
    bool gcmCrypt(bool outgoing, const unsigned char *lengthBytes, const unsigned char *in, uint32_t n,
                  DataBuffer &out, const unsigned char *tagIn, unsigned char *tagOut, LogBase &log);

    // user authentication
    void prepareAuthRead(SshReadParams &read) const;
    bool readAuthReply(SshReadParams &read, SocketParams &params, LogBase &log);
    bool sendAuthMessage(const char *name, DataBuffer &msg, SocketParams &params, LogBase &log);
    void onUserAuthSuccess(LogBase &log);
    const char *publicKeyAlgorithm(const _voPublicKey &key, LogBase &log) const;
    bool signUserAuth(const _voPublicKey &key, const char *alg, const DataBuffer &data, DataBuffer &sig,
                      int32_t &failCode, LogBase &log);
    bool passwordAllowedForPrompt(const StringBuffer &prompt) const;
    bool passwordAuth(XString &user, XString &password, bool changeMode, const StringBuffer &oldPw,
                      const StringBuffer &newPw, int32_t &failCode, SocketParams &params, LogBase &log);
    bool keyboardInteractiveAuth(const char *user, const char *password, bool changeMode, const StringBuffer &oldPw,
                                 const StringBuffer &newPw, int32_t &failCode, bool &passwordChange,
                                 SocketParams &params, LogBase &log);

    // message loop
    bool sshParseDisconnect(const DataBuffer &payload, uint32_t &reason, StringBuffer &text, LogBase &log);

public:
    // Exposed for the channel code and its tests.
    static int32_t sshChannelNumberOf(const DataBuffer &payload);

private:
    bool m_useOldGexRequest = false;
    bool m_isRekey = false;
    bool m_preferRsaHostKey = true;
    // Set when this connection was ended by a refusal (bad MAC, a message out of place, a host
    // key the known-hosts file does not vouch for): the set-up is not tried again.
    bool m_refused = false;
    std::vector<std::string> m_kexPrefs, m_cipherPrefs, m_hostKeyPrefs, m_macPrefs;
    int32_t m_userAuthRsaSigAlg = 1;
    ChannelPool m_channelPool;
    uint32_t m_channelSendCounter = 0;
    bool m_rekeyGexPending = false;
    uint32_t m_rekeyNumBits = 0, m_rekeyPbits = 0;
    uint32_t m_rekeyReplyType = 0;
    uint32_t m_lastSendTick = 0;
    uint32_t m_recvSeq = 0;
    VorlaneSocket m_socket;
    bool m_compressStart = true, m_decompressStart = true;
    VorlaneDeflate m_deflate;
    VorlaneDeflate m_inflate;
    uint32_t m_ignoreIntervalMs = 0;
    DataBuffer m_macOut, m_compressed, m_encrypted, m_packet, m_decrypted, m_cipherIn;
    int32_t m_storeOnlyPackets = 0;
    uint32_t m_port = 22;
    StringBuffer m_hostname;
    uint32_t m_sendSeq = 0;
    bool m_hmacKeyBug = false;
    bool m_allowCompression = false;
    bool m_preferCtr = true;
    uint32_t m_idleTimeoutMs = 30000;
    uint32_t m_replyTimeoutMs = 30000;
    StringBuffer m_serverVersion;
    StringBuffer m_clientVersion;
    DataBuffer m_clientKexInit, m_serverKexInit;
    XString m_authBanner;
    DataBuffer m_kexCookie;
    DataBuffer m_hostKey;
    DataBuffer m_sigH;
    VorlaneBignum m_dhF;
    StringBuffer m_hostKeyFingerprint;
    uint32_t m_inBlockSize = 4;
    DataBuffer m_exchangeHash;
    DataBuffer m_sessionId;
    uint32_t m_inCompression = 0, m_outCompression = 0;
    bool m_delayedCompression = false;
    uint32_t m_inMac = 0, m_outMac = 0;
    uint32_t m_inMacLen = 0, m_outMacLen = 0;
    int32_t m_keyAlg = 1;
    int32_t m_kexHash = 1;
    uint32_t m_hostKeyAlg = 1;
    uint32_t m_inCipher = 0, m_outCipher = 0;
    uint32_t m_chosenInCipher = 0, m_chosenOutCipher = 0, m_chosenInMac = 0, m_chosenOutMac = 0,
             m_chosenInCompression = 0, m_chosenOutCompression = 0;
    _voCrypt *m_outCrypt = nullptr;
    _voCrypt *m_inCrypt = nullptr;
    _voSymSettings m_inSettings, m_outSettings;
    _voCryptContext m_inCryptCtx, m_outCryptCtx;
    ChachaPolyContext m_inChacha, m_outChacha;
    DataBuffer m_ivC2S, m_ivS2C, m_keyC2S, m_keyS2C, m_macKeyC2S;
    int m_outMacHash = 1;
    DataBuffer m_outMacKey;
    int m_inMacHash = 1;
    DataBuffer m_macKeyS2C;
    DataBuffer m_inMacKey;
    bool m_outEtm = false, m_inEtm = false;
    VorlaneDh m_dh;
    unsigned char m_x25519Private[32] = {}, m_x25519Public[32] = {};
    unsigned char m_x25519ServerPublic[32] = {};
    unsigned char m_x25519Shared[32] = {};
    _voEccKey m_ecdhKey;
    DataBuffer m_ecdhServerPoint;
    DataBuffer m_ecdhShared;
    _voPrngFortuna m_prng;
    uint32_t m_disconnectReason = 0;
    StringBuffer m_disconnectText;

    // Mends: host-key trust, weak algorithms, strict key exchange, AES-GCM nonces.
    bool m_allowWeakAlgorithms = false;
    StringBuffer m_knownHostsPath;
    StringBuffer m_acceptedFingerprint;
    bool m_strictKex = false;
    bool m_firstKexDone = false;
    uint32_t m_kexCount = 0;
    // A rekey the server started is under way: messages for the caller that arrive meanwhile
    // are held until the new keys are in force, so the caller never sends mid-exchange.
    bool m_kexInProgress = false;
    std::deque<std::unique_ptr<DataBuffer>> m_heldMessages;
    bool m_authenticated = false;
    StringBuffer m_passwordPromptWords{"password"};
    unsigned char m_gcmIvC2S[12] = {}, m_gcmIvS2C[12] = {};
};

// A CHANNEL_DATA payload: the recipient, and the data appended to target (or, lengthOnly,
// just its length).
bool sshParseChannelData(const DataBuffer &payload, int32_t &channelNum, uint32_t &length, bool lengthOnly,
                         DataBuffer &target, LogBase &log);
bool sshParseUserAuthFailure(const DataBuffer &payload, ExtPtrArraySb &names, bool &partialSuccess, LogBase &log);
bool parseUserAuthInfoRequest(const DataBuffer &payload, ExtPtrArraySb &prompts, LogBase &log, bool &passwordChange);
// The INFO_REQUEST as an XML document (CR LF lines); emptied when it does not parse.
bool infoRequestToXml(SshTransport &transport, const DataBuffer &payload, XString &xml, uint32_t &numPrompts,
                      LogBase &log);

} // namespace vorlane
