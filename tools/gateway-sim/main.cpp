// brenvik-gateway-sim: serves the simulated gateway on 127.0.0.1 until
// SIGTERM or SIGINT. The first line on standard output names the address.
#include "message_summary.h"
#include "sim_options.h"
#include "simulator.h"

#include <httplib.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

bool write_port_file(const std::string& path, int port) {
    // Written whole and then moved into place, so a reader never sees a
    // partly written number.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out) {
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

// --show-messages PORT: prints what the simulator on PORT has received.
int show_messages(const std::string& port_text) {
    int port = 0;
    try {
        port = std::stoi(port_text);
    } catch (const std::exception&) {
        std::cerr << "brenvik-gateway-sim: not a port: " << port_text << '\n';
        return 2;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    const auto res = client.Get("/_sim/messages");
    if (!res || res->status != 200) {
        std::cerr << "brenvik-gateway-sim: no simulator answers on 127.0.0.1:" << port << '\n';
        return 1;
    }
    const auto messages = nlohmann::ordered_json::parse(res->body, nullptr, false);
    std::cout << brenvik::sim::message_summary(messages);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--show-messages") {
        return show_messages(argv[2]);
    }
    const auto parsed = brenvik::sim::parse_options(argc, argv);
    if (parsed.help) {
        std::cout << brenvik::sim::usage();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "brenvik-gateway-sim: " << parsed.message << "\n\n" << brenvik::sim::usage();
        return 2;
    }

    // Termination signals are taken by one thread with sigwait; every other
    // thread, the server's included, inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<brenvik::sim::GatewaySimulator> simulator;
    try {
        simulator = std::make_unique<brenvik::sim::GatewaySimulator>(*parsed.options);
    } catch (const std::exception& e) {
        std::cerr << "brenvik-gateway-sim: " << e.what() << '\n';
        return 2;
    }
    const int port = simulator->bind();
    if (port <= 0) {
        std::cerr << "brenvik-gateway-sim: cannot listen on 127.0.0.1:" << parsed.options->port << '\n';
        return 1;
    }
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    if (!parsed.options->port_file.empty() && !write_port_file(parsed.options->port_file, port)) {
        std::cerr << "brenvik-gateway-sim: cannot write " << parsed.options->port_file << '\n';
        return 1;
    }

    std::thread signal_thread([&] {
        int received = 0;
        sigwait(&signals, &received);
        simulator->stop();
    });
    const bool served = simulator->listen();
    // listen() also returns when serving failed; wake the signal thread then.
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
    return served ? 0 : 1;
}
