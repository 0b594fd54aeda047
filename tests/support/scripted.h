// A small telnet (RFC 2217) or raw TCP server of the test's own on 127.0.0.1, for what no
// real server does on demand: answer slowly or late, refuse an option, send something odd,
// close right after a connection comes. It serves one connection at a time on a thread of
// its own and records what the client sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace support {

class ScriptedServer {
public:
    // One COM-PORT-OPTION request of the client: the command (1..127) and its value bytes.
    struct Request {
        std::uint8_t Command = 0;
        std::string Value;
    };

    // What the server does. Left as they are, it is a well-behaved RFC 2217 server that
    // answers each request at once with the value asked for.
    struct Script {
        bool Telnet = true;
        bool RefuseBinary = false;  // WONT/DONT BINARY to the client's requests
        bool RefuseComPort = false; // DONT COM-PORT-OPTION
        // Sent as they are right after a connection comes; with CloseAfterGreeting the
        // server then closes it.
        std::string Greeting;
        bool CloseAfterGreeting = false;
        // Sent as they are once the option negotiation is answered.
        std::string AfterNegotiation;
        // Called for each request in place of the answer; Answer/Send/Close act on the
        // connection from within. Runs on the server's thread.
        std::function<void(ScriptedServer&, const Request&)> OnRequest;
    };

    explicit ScriptedServer(Script S);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // rfc2217://127.0.0.1:PORT or socket://127.0.0.1:PORT, after the script's kind.
    std::string Url() const;

    // From OnRequest (the server's thread): the answer to R with Value (R's own when empty),
    // raw bytes, the end of the connection.
    void Answer(const Request& R, std::string_view Value = {});
    void Send(std::string_view Bytes);
    void Close();

    // From the test: waits until Done holds on the server's record (a guard of TimeoutMs
    // against a hang); false when it did not.
    struct Record {
        int Connections = 0;
        std::string Data; // data bytes the client sent, telnet escapes removed
        std::vector<Request> Requests;
        bool ClientClosed = false; // the last connection ended from the client's side
    };
    bool WaitFor(const std::function<bool(const Record&)>& Done, int TimeoutMs = 10000);
    Record Snapshot();

private:
    void Run();
    void Serve(int Fd);
    void OnBytes(const std::uint8_t* Data, std::size_t Size);
    void OnOption(std::uint8_t Verb, std::uint8_t Option);
    void Changed();

    Script script_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int conn_ = -1; // the connection being served; the server's thread only
    std::uint16_t port_ = 0;
    bool stop_ = false;

    // Telnet decoding state of the connection.
    enum class Parse { Data, Iac, Option, Sub, SubIac } parse_ = Parse::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    int negotiationLeft_ = 0;

    std::mutex lock_;
    std::condition_variable changed_;
    Record record_;
    std::thread thread_;
};

// A telnet server that answers the port's settings, then sends Bytes and closes: a card's
// last words before its server went.
ScriptedServer::Script SettingsThenLastWords(std::string Bytes);

} // namespace support
