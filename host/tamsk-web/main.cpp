// tamsk-web: hosts controls for web pages. A page loads tamsk.js from here,
// opens a WebSocket and gets a control of its own, on a thread of its own
// (control_host.h); it drives the control's members by name, sees its
// paints as JPEG pictures and sends it the pointer.
//
// Threads: the main thread runs the network (one Asio context: listening,
// HTTP, every WebSocket and its writes); each control runs on its
// ControlHost's thread and reaches the network only by posting to the
// context. A session keeps its host until the host's thread has ended.
#include <signal.h>

#include <optional>
#include <utility>  // before Asio: its 1.74 headers use std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "host/common/create_control.h"
#include "host/tamsk-web/control_host.h"
#include "host/tamsk-web/request.h"
#include "host/tamsk-web/rules.h"
#include "host/tamsk-web/web_assets.h"

// The module of this build tree, and where an installed module lies from
// the installed program's folder.
#ifndef TAMSK_WEB_MODULE
#define TAMSK_WEB_MODULE ""
#endif
#ifndef TAMSK_WEB_MODULE_FROM_BIN
#define TAMSK_WEB_MODULE_FROM_BIN "../lib/tamsk/libtamsk.so"
#endif

namespace tamsk::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr int32_t kDefaultWidth = 640, kDefaultHeight = 480;
// How long accepting pauses when the process is out of descriptors and no
// waiting connection can be let go.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);
// How long a page that is closed for not reading gets for the closing
// handshake.
constexpr auto kCloseGrace = std::chrono::seconds(5);

const char kUsage[] =
    "usage: tamsk-web [--listen ADDR:PORT] [--data-dir DIR] [--module FILE.so]\n"
    "                 [--allow-files DIR] [--allow-loopback] [--allow-origin ORIGIN]...\n"
    "                 [--max-pending N] [--header-timeout SECONDS] [--max-sessions N]\n"
    "                 [--max-queued BYTES] [--max-message BYTES]\n"
    "Serves the control to web pages on ADDR:PORT (127.0.0.1:8090 by default).\n"
    "Pages may write snapshots and recordings only under --data-dir DIR, play\n"
    "rtsp://, rtsps://, http:// and https:// addresses, files only under\n"
    "--allow-files DIR and this machine's own addresses only with --allow-loopback.\n"
    "--allow-origin names a page origin (http://host:port) that may connect\n"
    "besides the server's own. Limits: 256 connections waiting for a request\n"
    "(past it the oldest is closed), a request complete within 10 seconds,\n"
    "32 pages, 8 MiB of replies waiting for one page, 1 MiB per message.\n"
    "Each page's control is made from FILE.so when given, else from the module\n"
    "registered for Tamsk.Veltro, else from the one that came with tamsk-web.\n"
    "See tamsk-web(1).\n";

struct Server;
class HttpConnection;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server& server, tcp::socket socket) : server_(server), ws_(std::move(socket)) {}
    void Start(http::request<http::string_body> req);
    void Close();
    // Closes the WebSocket with a reason, after the write on its way.
    void CloseWithReason(const std::string& reason);
    bool Closing() const { return !closeReason_.empty() && !closed_; }
    void JoinControl() {
        if (host_) host_->Join();
    }

private:
    void Read();
    void OnMessage();
    void SendText(std::string text);
    void SendPicture(std::vector<uint8_t> picture);
    void Write();
    void ReapHost();

    Server& server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::shared_ptr<ControlHost> host_;
    std::deque<std::string> texts_;
    size_t queuedBytes_ = 0;  // of texts_
    std::vector<uint8_t> picture_, sending_;
    std::string closeReason_;  // set: closing, nothing more is queued
    std::unique_ptr<asio::steady_timer> closeTimer_;
    bool writing_ = false;
    bool closed_ = false;
};

struct Server {
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    Options options;
    // The module that came with this program, for when none is given or
    // registered ("" when none lies beside it).
    std::string fallbackModule;
    std::string token;
    uint16_t port = 0;
    std::set<std::shared_ptr<Session>> sessions;
    // Connections not yet upgraded, oldest first.
    std::list<std::weak_ptr<HttpConnection>> connections;
    asio::steady_timer backOff{ioc};
    bool stopping = false;
    // Ends the run should a control not stop in time.
    std::unique_ptr<asio::steady_timer> deadline;

    void Accept();
    void OnAccept(beast::error_code ec, tcp::socket socket);
    // Forgets connections that have ended or been upgraded.
    void PruneConnections();
    // Closes the connection that has waited longest; false when none waits.
    bool DropOldestConnection();
    // Closes every connection and stops every control; the run ends once
    // their threads have (ReapHost).
    void Shutdown();
    void SessionGone() {
        if (stopping && sessions.empty() && deadline) deadline->cancel();
    }
};

// One HTTP connection: pages, the script, the status and the upgrade.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
    void Close() {
        done_ = true;
        beast::error_code ec;
        stream_.socket().close(ec);
    }
    bool Done() const { return done_; }
    void Read() {
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        parser_->header_limit(16 * 1024);
        // The whole request, header and body, within the time: a client
        // that trickles its bytes is cut off.
        stream_.expires_after(std::chrono::seconds(server_.options.headerSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
    }

private:
    void OnRequest(beast::error_code ec) {
        if (ec || server_.stopping || done_) {
            done_ = true;
            return;
        }
        http::request<http::string_body> req = parser_->release();
        std::string target(req.target());
        std::string host(req[http::field::host]);
        if (!IsOwnHost(host, server_.options.address, server_.port))
            return Respond(req, http::status::forbidden, "text/plain", "unknown host\n");
        if (!SameSecret(QueryValue(target, "token"), server_.token))
            return Respond(req, http::status::forbidden, "text/plain", "a valid token is needed\n");
        std::string path = TargetPath(target);
        if (path == "/ws") {
            if (!websocket::is_upgrade(req))
                return Respond(req, http::status::bad_request, "text/plain", "WebSocket only\n");
            if (!AcceptedOrigin(std::string(req[http::field::origin]), host))
                return Respond(req, http::status::forbidden, "text/plain", "foreign origin\n");
            if (server_.sessions.size() >= server_.options.maxSessions)
                return Respond(req, http::status::service_unavailable, "text/plain", "too many pages are connected\n");
            stream_.expires_never();
            done_ = true;
            auto session = std::make_shared<Session>(server_, stream_.release_socket());
            server_.sessions.insert(session);
            session->Start(std::move(req));
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return Respond(req, http::status::method_not_allowed, "text/plain", "GET only\n");
        if (path == "/") return Respond(req, http::status::ok, "text/html; charset=utf-8", kIndexHtml);
        if (path == "/tamsk.js") return Respond(req, http::status::ok, "text/javascript; charset=utf-8", kTamskJs);
        if (path == "/status") {
            size_t closing = 0;
            for (const auto& s : server_.sessions) closing += s->Closing();
            json status = {{"controls", ControlHost::Running()},
                           {"sessions", server_.sessions.size()},
                           {"closing", closing}};
            return Respond(req, http::status::ok, "application/json", status.dump());
        }
        Respond(req, http::status::not_found, "text/plain", "not found\n");
    }

    bool AcceptedOrigin(const std::string& origin, const std::string& host) const {
        if (IsOwnOrigin(origin, host, server_.options.address, server_.port)) return true;
        for (const std::string& o : server_.options.allowOrigins)
            if (origin == o) return true;
        return false;
    }

    void Respond(const http::request<http::string_body>& req, http::status status, const char* type,
                 std::string body) {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        res->set(http::field::server, "tamsk-web");
        res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("Referrer-Policy", "no-referrer");
        res->keep_alive(req.keep_alive());
        res->body() = req.method() == http::verb::head ? "" : std::move(body);
        res->prepare_payload();
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec || !res->keep_alive()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                self->done_ = true;
                return;
            }
            self->Read();
        });
    }

    Server& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool done_ = false;  // closed, finished or upgraded: no longer waiting
};

void Server::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void Server::PruneConnections() {
    std::erase_if(connections, [](const std::weak_ptr<HttpConnection>& weak) {
        auto c = weak.lock();
        return !c || c->Done();
    });
}

bool Server::DropOldestConnection() {
    PruneConnections();
    if (connections.empty()) return false;
    if (auto c = connections.front().lock()) c->Close();
    connections.pop_front();
    return true;
}

void Server::OnAccept(beast::error_code ec, tcp::socket socket) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec.value() == ENFILE) {
        // Out of descriptors: let the connection that has waited longest
        // go and accept again at once; with none waiting, pause instead of
        // spinning on a listening socket that stays readable.
        if (DropOldestConnection()) return Accept();
        backOff.expires_after(kAcceptBackOff);
        backOff.async_wait([this](beast::error_code e) {
            if (!e && !stopping) Accept();
        });
        return;
    }
    if (!ec) {
        // Connections that have sent no whole request yet are limited:
        // the one that has waited longest makes room for the newcomer, so
        // idle connections cannot lock out a page that asks at once.
        PruneConnections();
        while (connections.size() >= options.maxPending && DropOldestConnection()) {
        }
        // Pictures go out as soon as they are written: no waiting for
        // the peer's delayed acknowledgement.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
        connections.push_back(connection);
        connection->Read();
    }
    Accept();
}

void Server::Shutdown() {
    stopping = true;
    beast::error_code ec;
    acceptor.close(ec);
    backOff.cancel();
    for (const auto& weak : connections)
        if (auto c = weak.lock()) c->Close();
    auto open = sessions;  // Close may erase
    for (const auto& s : open) s->Close();
    if (sessions.empty()) return;
    deadline = std::make_unique<asio::steady_timer>(ioc, std::chrono::seconds(10));
    deadline->async_wait([this](beast::error_code ec) {
        if (!ec) ioc.stop();
    });
}

void Session::Start(http::request<http::string_body> req) {
    std::string target(req.target());
    auto side = [&](const char* name, int32_t fallback) {
        std::string v = QueryValue(target, name);
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        return v.empty() || *end || n < 1 || n > 4096 ? fallback : static_cast<int32_t>(n);
    };
    int32_t w = side("width", kDefaultWidth), h = side("height", kDefaultHeight);
    ws_.read_message_max(server_.options.maxMessage);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(req, [self = shared_from_this(), w, h](beast::error_code ec) {
        if (ec) return self->Close();
        std::weak_ptr<Session> weak = self;
        asio::io_context& ioc = self->server_.ioc;
        Link link;
        link.text = [weak, &ioc](std::string text) {
            asio::post(ioc, [weak, text = std::move(text)]() mutable {
                if (auto s = weak.lock()) s->SendText(std::move(text));
            });
        };
        link.picture = [weak, &ioc](std::vector<uint8_t> picture) {
            asio::post(ioc, [weak, picture = std::move(picture)]() mutable {
                if (auto s = weak.lock()) s->SendPicture(std::move(picture));
            });
        };
        link.done = [self, &ioc] { asio::post(ioc, [self] { self->ReapHost(); }); };
        const Options& o = self->server_.options;
        self->host_ = std::make_shared<ControlHost>(
            w, h, PlayPolicy{o.dataDir, o.filesDir, o.allowLoopback},
            ModuleChoice{self->server_.options.module, self->server_.fallbackModule}, std::move(link));
        if (!self->host_->Start()) {
            self->host_.reset();
            return self->Close();
        }
        self->Read();
    });
}

void Session::Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
        // A closed or lost connection, or a message over the limit: the
        // session ends.
        if (ec) return self->Close();
        self->OnMessage();
        self->Read();
    });
}

void Session::OnMessage() {
    std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (!ws_.got_text()) return SendText(ErrorReply(nullptr, "E_INVALIDARG", "requests are JSON texts"));
    Request req;
    std::string reply;
    if (!ReadRequest(text, &req, &reply)) return SendText(std::move(reply));
    // A page that asks faster than its control answers is told so; what
    // waits for the control is bounded as the replies are.
    json id = req.id;
    if (host_ && !host_->Post(std::move(req), text.size(), server_.options.maxQueued))
        SendText(ErrorReply(id, "E_FAIL", "the control is busy: too many requests are waiting"));
}

void Session::SendText(std::string text) {
    if (closed_ || !closeReason_.empty()) return;
    if (queuedBytes_ + text.size() > server_.options.maxQueued)
        return CloseWithReason("the page does not read its replies");
    queuedBytes_ += text.size();
    texts_.push_back(std::move(text));
    Write();
}

void Session::CloseWithReason(const std::string& reason) {
    if (closed_ || !closeReason_.empty()) return;
    closeReason_ = reason;
    // Only the text on its way stays; its write's handler takes it off.
    while (texts_.size() > (writing_ ? 1u : 0u)) {
        queuedBytes_ -= texts_.back().size();
        texts_.pop_back();
    }
    picture_.clear();
    closeTimer_ = std::make_unique<asio::steady_timer>(server_.ioc, kCloseGrace);
    closeTimer_->async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Close();
    });
    Write();
}

void Session::SendPicture(std::vector<uint8_t> picture) {
    if (closed_) return;
    picture_ = std::move(picture);  // replaces one not yet on its way
    Write();
}

void Session::Write() {
    if (writing_ || closed_) return;
    if (!texts_.empty()) {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(texts_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->writing_ = false;
            self->queuedBytes_ -= self->texts_.front().size();
            self->texts_.pop_front();
            if (ec) return self->Close();
            self->Write();
        });
    } else if (!closeReason_.empty()) {
        writing_ = true;
        websocket::close_reason why(websocket::close_code::policy_error, closeReason_);
        ws_.async_close(why, [self = shared_from_this()](beast::error_code) {
            self->writing_ = false;
            self->Close();
        });
    } else if (!picture_.empty()) {
        writing_ = true;
        sending_ = std::move(picture_);
        picture_.clear();
        ws_.binary(true);
        ws_.async_write(asio::buffer(sending_), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->writing_ = false;
            if (self->host_) self->host_->PictureSent();
            if (ec) return self->Close();
            self->Write();
        });
    }
}

void Session::Close() {
    if (closed_) return;
    closed_ = true;
    if (closeTimer_) closeTimer_->cancel();
    // The texts stay until the session goes: the one at the front may be on
    // its way, and its write's handler takes it off.
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    if (host_) {
        host_->Stop();  // ReapHost follows when its thread ends
    } else {
        server_.sessions.erase(shared_from_this());
        server_.SessionGone();
    }
}

void Session::ReapHost() {
    if (host_) host_->Join();
    host_.reset();
    if (!closed_) Close();
    server_.sessions.erase(shared_from_this());
    server_.SessionGone();
}

}  // namespace
}  // namespace tamsk::web

int main(int argc, char** argv) {
    using namespace tamsk::web;
    signal(SIGPIPE, SIG_IGN);
    Server server;
    std::string error = ParseArguments(argc, argv, &server.options);
    if (error == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tamsk-web: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    // The control refuses this machine's own addresses wherever it meets
    // them (a playlist's entries, a redirect) when this is set; set before
    // any thread reads the environment.
    if (!server.options.allowLoopback) setenv("TAMSK_REFUSE_LOOPBACK", "1", 1);
    server.fallbackModule =
        tamsk::FileBesideProgram(TAMSK_WEB_MODULE, "../module/libtamsk.so", TAMSK_WEB_MODULE_FROM_BIN);
    server.token = MakeToken();
    if (server.token.empty()) {
        std::fprintf(stderr, "tamsk-web: no random token could be made\n");
        return 1;
    }
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address(server.options.address, ec), server.options.port);
    if (!ec) server.acceptor.open(endpoint.protocol(), ec);
    if (!ec) server.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) server.acceptor.bind(endpoint, ec);
    if (!ec) server.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "tamsk-web: cannot listen on %s:%u: %s\n", server.options.address.c_str(),
                     server.options.port, ec.message().c_str());
        return 1;
    }
    server.port = server.acceptor.local_endpoint().port();
    asio::signal_set signals(server.ioc, SIGINT, SIGTERM);
    signals.async_wait([&server](beast::error_code, int) { server.Shutdown(); });
    server.Accept();
    bool v6 = server.options.address.find(':') != std::string::npos;
    std::printf("tamsk-web: open http://%s%s%s:%u/?token=%s\n", v6 ? "[" : "", server.options.address.c_str(),
                v6 ? "]" : "", server.port, server.token.c_str());
    std::fflush(stdout);
    server.ioc.run();
    // Only a control that did not stop in time is left: wait for it.
    for (const auto& s : server.sessions) s->JoinControl();
    return 0;
}
