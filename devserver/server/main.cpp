// korvane-devserver: parses the command line and runs the server until SIGINT or SIGTERM.
#include "engine/dbfile.h"
#include "engine/engine.h"
#include "server/options.h"
#include "server/server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>

using namespace korvane::devserver;

int main(int argc, char** argv) {
    CommandLine cl;
    try {
        cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), [](const std::string& name) {
            const char* value = std::getenv(name.c_str());
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
    } catch (const UsageError& e) {
        std::cerr << "korvane-devserver: " << e.what() << "\n(see korvane-devserver --help)\n";
        return 2;
    }

    try {
        switch (cl.mode) {
        case CommandLine::Mode::Help:
            std::cout << usageText();
            return 0;
        case CommandLine::Mode::Version:
            std::cout << "korvane-devserver 1.0.0.0\n";
            return 0;
        case CommandLine::Mode::CreateFiles:
            createDatabaseFiles(cl.createName, cl.createDir, cl.createDataFiles, cl.createLogFiles);
            return 0;
        case CommandLine::Mode::Serve:
            break;
        }

        // Block the stop signals in every thread; this one waits for them below.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        std::signal(SIGPIPE, SIG_IGN); // a reader of our stdout may go away first

        const IntegratedLoginOptions& integrated = cl.options.integrated;
        if (cl.options.logins.empty() && !(integrated.enabled() && !integrated.allowed.empty()))
            std::cerr << "korvane-devserver: no --login given: every login will be refused\n";
        if (integrated.enabled() && integrated.allowed.empty())
            std::cerr << "korvane-devserver: no --integrated-login: every integrated login will be refused\n";
        if (!integrated.enabled() && !integrated.allowed.empty())
            std::cerr
                << "korvane-devserver: --integrated-login needs --keytab (integrated logins are refused)\n";
        cl.options.batchLog = cl.logBatches ? &std::cout : nullptr;
        cl.options.diagnostics = &std::cerr;
        Server server(cl.options);
        server.start();
        std::cout << "korvane-devserver listening on " << server.endpoint() << std::endl;
        if (server.browserPort() != 0)
            std::cout << "korvane-devserver answering SQL Server Browser requests for instance "
                      << cl.options.instanceName << " on UDP port " << server.browserPort() << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "korvane-devserver: " << e.what() << "\n";
        return 1;
    }
}
