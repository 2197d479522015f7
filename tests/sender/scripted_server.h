#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

// One answer of the scripted server: to the connection (the greeting) or to the input
// just received (a command line, or the message up to its end-of-data mark).
struct Answer {
    enum class Kind {
        Reply,       // send the text
        ReplyClose,  // send the text, then close
        Close,       // close instead of answering
        Silence,     // answer nothing and wait for the client to go
        Trickle,     // send the text one byte every 30 ms
    };
    Kind kind = Kind::Reply;
    std::string text;
};

Answer Reply(std::string text);
Answer ReplyClose(std::string text);
Answer Close();
Answer Silence();
Answer Trickle(std::string text);

// An SMTP server on 127.0.0.1 that plays a script on one connection, in its own thread.
// Every wait is bounded, so a client that misbehaves cannot hold it for long.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<Answer> script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return m_port; }

    // Stops waiting for a client that has not come and joins the thread. The results
    // below are read after it.
    void Finish();
    bool Connected() const { return m_connected; }
    // Command lines received outside the message, without their CR LF (a bare LF stays).
    const std::vector<std::string>& Commands() const { return m_commands; }
    // The message bytes exactly as received, end-of-data mark included.
    const std::string& Data() const { return m_data; }
    // Every byte the client sent, in order.
    const std::string& Raw() const { return m_raw; }

  private:
    void Run();
    void Serve(int conn);
    bool ReadLine(int conn, std::string* line);
    bool ReadMessage(int conn, std::string* data);
    bool Receive(int conn);
    void WaitForClose(int conn);

    std::vector<Answer> m_script;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::string m_buffer;
    bool m_connected = false;
    std::vector<std::string> m_commands;
    std::string m_data;
    std::string m_raw;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, held while the
// object lives.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return m_port; }

  private:
    int m_sock = -1;
    uint16_t m_port = 0;
};

}  // namespace quillet::test
