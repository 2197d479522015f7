/*
 * Plays a mail server for one client on a thread of its own, giving prepared answers in order and
 * recording what the client sent. The constructor opens a loopback port and starts the thread,
 * which accepts one connection and works through the script. The first answer goes out unasked as
 * the greeting; before each later one a command line is read, or a whole message once DATA has
 * been accepted. The thread writes the records without a lock, so they are to be read after Finish
 * has joined it. A second class holds a port that refuses connections.
 */
#include "tests/sender/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;
// A client that never comes or never goes is given up on after this; far beyond any
// client's own limits, so that a slow machine never reaches it first.
constexpr auto kWaitLimit = std::chrono::seconds(30);
// At 30 ms a byte this bounds a trickled answer to about 6 seconds.
constexpr size_t kTrickleMax = 200;

int BoundLoopback(uint16_t* port) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address is bound with port 0, so the system picks a free one, and getsockname then reads
    // back which it was. Tests running side by side therefore do not collide.
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(sock);
        throw std::runtime_error("bind");
    }
    *port = ntohs(address.sin_port);
    return sock;
}

bool SendAll(int conn, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return; the SIGPIPE sent otherwise would end the whole test
        // program.
        ssize_t n = send(conn, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether a reply text lets the client go on: its last line's code begins with 2 or 3.
bool LetsClientOn(const std::string& text) {
    // For "250-a\r\n354 go\r\n" this finds the "o" of "go", and the search back from there finds
    // the LF before "354", so the 3 decides. A text that is empty or holds nothing but line ends
    // does not let the client go on.
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return false;
    size_t start = text.find_last_of("\r\n", end);
    char first = text[start == std::string::npos ? 0 : start + 1];
    return first == '2' || first == '3';
}

}  // namespace

Answer Reply(std::string text) {
    return {Answer::Kind::Reply, std::move(text)};
}
Answer ReplyClose(std::string text) {
    return {Answer::Kind::ReplyClose, std::move(text)};
}
Answer Close() {
    return {Answer::Kind::Close, {}};
}
Answer Silence() {
    return {Answer::Kind::Silence, {}};
}
Answer Trickle(std::string text) {
    return {Answer::Kind::Trickle, std::move(text)};
}

ScriptedServer::ScriptedServer(std::vector<Answer> script) : m_script(std::move(script)) {
    m_listen = BoundLoopback(&m_port);
    // Listening starts before the constructor returns, so a client may connect at once, even if
    // the thread has not run yet. On failure the socket is closed here because the destructor does
    // not run for an object whose constructor threw.
    if (listen(m_listen, 1) != 0) {
        close(m_listen);
        throw std::runtime_error("listen");
    }
    m_thread = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    // The thread polls the listening socket, so it has to be joined before that is closed.
    Finish();
    close(m_listen);
}

// May be called more than once, as the destructor does after a test's own call. The flag ends just
// the wait for a client; a session already under way is played to its end, so this can block until
// the client leaves or a wait runs out.
void ScriptedServer::Finish() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void ScriptedServer::Run() {
    auto deadline = Clock::now() + kWaitLimit;
    while (!m_stop && Clock::now() < deadline) {
        pollfd p{m_listen, POLLIN, 0};
        // The short wait lets the loop notice m_stop within about 20 ms.
        if (poll(&p, 1, 20) <= 0) continue;
        int conn = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        m_connected = true;
        Serve(conn);
        close(conn);
        return;
    }
}

// One turn of the loop reads what the client sends and then gives the next answer. If the client
// leaves early, the rest of the script is dropped.
void ScriptedServer::Serve(int conn) {
    bool inMessage = false;
    for (size_t i = 0; i < m_script.size(); ++i) {
        bool dataCommand = false;
        if (i > 0) {
            if (inMessage) {
                if (!ReadMessage(conn, &m_data)) return;
                inMessage = false;
            } else {
                std::string line;
                if (!ReadLine(conn, &line)) return;
                dataCommand = line == "DATA";
                m_commands.push_back(line);
            }
        }
        const Answer& answer = m_script[i];
        switch (answer.kind) {
            case Answer::Kind::Reply:
                if (!SendAll(conn, answer.text)) return;
                break;
            case Answer::Kind::ReplyClose:
                // The end of data goes out right after the reply, before anything the
                // client sends next arrives; closing with that unread then resets.
                SendAll(conn, answer.text);
                shutdown(conn, SHUT_WR);
                return;
            case Answer::Kind::Close:
                return;
            case Answer::Kind::Silence:
                WaitForClose(conn);
                return;
            case Answer::Kind::Trickle:
                // One byte every 30 ms, so the client keeps receiving something without getting a
                // full line soon.
                for (size_t k = 0; k < answer.text.size() && k < kTrickleMax; ++k) {
                    if (!SendAll(conn, answer.text.substr(k, 1))) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                }
                break;
        }
        // A message follows only if DATA was accepted: after "354 go" the next read takes
        // everything up to the final dot, after a 5xx reply it takes a command line again.
        inMessage = dataCommand && LetsClientOn(answer.text);
    }
    // Whatever comes after the script is recorded too, so that a test sees extra commands.
    std::string line;
    while (ReadLine(conn, &line)) m_commands.push_back(line);
}

// Waits for one chunk and returns false if the client closed, the connection failed or nothing
// came within kWaitLimit, which is counted anew on each call. The bytes go into m_buffer, which
// the readers use up, and into m_raw, which keeps all of them.
bool ScriptedServer::Receive(int conn) {
    auto deadline = Clock::now() + kWaitLimit;
    while (Clock::now() < deadline) {
        pollfd p{conn, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char chunk[4096];
        ssize_t n = recv(conn, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        m_raw.append(chunk, static_cast<size_t>(n));
        return true;
    }
    return false;
}

// Takes one line from the buffer and leaves what came after it for the next read, so commands sent
// together are still recorded one by one.
bool ScriptedServer::ReadLine(int conn, std::string* line) {
    for (;;) {
        size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            // A bare LF stays in the line, so that a test sees it was not CR LF.
            size_t length = end > 0 && m_buffer[end - 1] == '\r' ? end - 1 : end + 1;
            line->assign(m_buffer, 0, length);
            m_buffer.erase(0, end + 1);
            return true;
        }
        if (!Receive(conn)) return false;
    }
}

bool ScriptedServer::ReadMessage(int conn, std::string* data) {
    static const std::string kEnd = "\r\n.\r\n";
    for (;;) {
        // The message starts right after a line end, which the mark may share.
        std::string seen = "\r\n" + m_buffer;
        size_t end = seen.find(kEnd);
        if (end != std::string::npos) {
            // The two bytes put in front are taken off again. For "body\r\n.\r\n" the mark is
            // found at 6, and 6 + 5 - 2 = 9 is the whole message with its closing dot line. An
            // empty message, just ".\r\n", gives 0 + 5 - 2 = 3.
            size_t length = end + kEnd.size() - 2;
            data->assign(m_buffer, 0, length);
            m_buffer.erase(0, length);
            return true;
        }
        if (!Receive(conn)) {
            *data = m_buffer;
            return false;
        }
    }
}

void ScriptedServer::WaitForClose(int conn) {
    while (Receive(conn)) {
    }
}

RefusingPort::RefusingPort() {
    // The socket is bound but never listens, so a connection attempt is refused at once. Keeping
    // it open reserves the port, so that no other program can start to answer there during the
    // test.
    m_sock = BoundLoopback(&m_port);
}
RefusingPort::~RefusingPort() {
    close(m_sock);
}

}  // namespace quillet::test
