// Start-up, the main loop and shut-down.

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <glib-unix.h>

#include "agents/agent.hpp"
#include "ogpt/completion.hpp"
#include "store/conversation_store.hpp"
#include "store/kept_conversations.hpp"
#include "ui/main_window.hpp"
#include "ui/panel_listing.hpp"
#include "ui/tray_icon.hpp"
#include "util/instance_bus.hpp"
#include "util/instance_lock.hpp"
#include "util/main_loop.hpp"
#include "util/main_loop_probe.hpp"
#include "util/print.hpp"
#include "util/settings.hpp"

namespace {

util::OrvuSettings AppSettings;

// The start task: saves the settings and shows the ready status through the main loop, then
// runs the tray until it quits. Joined at shut-down.
std::thread startTask;

// Each agent's conversation, kept between runs; opened once the agents are loaded.
std::unique_ptr<store::ConversationStore> conversations;

void UpdateInfoStatusBar() {
    ui::UpdateStatusBar("🤖 READY", 2);
}

// Saves the settings; a settings file that could not be read and was moved aside by this save
// is shown in the notice section.
util::Error SaveSettings() {
    const bool keptBefore = !AppSettings.KeptFileNotice().empty();
    util::Error error = AppSettings.Save();
    if (!keptBefore && !AppSettings.KeptFileNotice().empty()) {
        ui::UpdateStatusBar(AppSettings.KeptFileNotice(), 3);
    }
    return error;
}

util::Error OnRequestSettingsSave() {
    return SaveSettings();
}

void Start(ui::TrayIcon& trayIcon) {
    util::PostToMainLoop([] {
        SaveSettings();
        UpdateInfoStatusBar();
    });
    trayIcon.Run();
}

// Ends the tray when the window was closed some other way (a stop that comes before the tray
// has started ends it as soon as it starts), and waits for the start task.
void stopStartTask(ui::TrayIcon& trayIcon) {
    trayIcon.Stop();
    if (startTask.joinable()) startTask.join();
}

gboolean onWorkerTimer(gpointer trayIcon) {
    ogpt::StartThread();
    startTask = std::thread(Start, std::ref(*static_cast<ui::TrayIcon*>(trayIcon)));
    return G_SOURCE_REMOVE;
}

// The store's notices (a file moved aside, a chat that could not be kept) in the status row.
void showStoreNotice(const std::string& text) {
    ui::UpdateStatusBar(text, 3);
}

gboolean onAgentTimer(gpointer) {
    agents::LoadReport report = agents::LoadAgents(AppSettings.AgentPath);
    conversations =
        std::make_unique<store::ConversationStore>(AppSettings.DbFolder, showStoreNotice);
    store::RestoreConversations(*conversations, agents::Agents);
    ui::ListingPanel().ReloadBots(ui::OnListingPageItemClick);
    ui::ListingPanel().ShowLoadReport(report);
    return G_SOURCE_REMOVE;
}

gboolean onStopSignal(gpointer) {
    ui::Close();
    return G_SOURCE_CONTINUE;
}

// Answers that ended before the worker stopped are handled (and kept) first; queued and
// running requests are dropped without callbacks.
void closeConversations() {
    ogpt::StopThread();
    util::RunPostedWork();
    if (!conversations) return;
    store::DetachConversations(agents::Agents);
    conversations.reset();
}

int Shutdown(ui::TrayIcon& trayIcon) {
    util::Println("Shutting down orvu...");
    SaveSettings();
    closeConversations();
    util::Println("Shut down complete.");
    util::CloseLogFile();
    stopStartTask(trayIcon);
    ui::DestroyFrame();
    return 0;
}

// A start whose configuration folder is in use: the running instance comes forward instead.
// Nothing of the folder is read, written or logged here; the outcome goes to the console.
int handOverToRunningInstance(const std::string& configFolder) {
    std::string failure;
    // Generous, because the running instance may itself be starting on a busy machine.
    switch (util::AskInstanceToPresent(configFolder, 15000, &failure)) {
        case util::PresentOutcome::Presented:
            std::printf("orvu already runs for %s; its window was brought forward\n",
                        configFolder.c_str());
            break;
        case util::PresentOutcome::NoAnswer:
        case util::PresentOutcome::NoBus:
            std::printf(
                "orvu already runs for %s, and could not be asked to show its window: "
                "%s\n",
                configFolder.c_str(), failure.c_str());
            break;
    }
    return 0;
}

}  // namespace

int main() {
    // Benchmarks only: records how long the main loop stays busy (see the probe's header).
    const auto mainLoopProbe = util::MainLoopProbe::FromEnvironment();
    std::puts("Starting orvu");
    std::fflush(stdout);
    // First of all: one instance per configuration folder (util/instance_lock.hpp).
    const util::InstanceLock instanceLock = util::InstanceLock::Take(util::ConfigFolderPath());
    if (!instanceLock.Held()) return handOverToRunningInstance(instanceLock.Folder());
    const std::string settingsPath = AppSettings.Load();
    ui::AppSettings = &AppSettings;
    util::Log("Starting orvu...");
    ogpt::OpenAiApiKey = AppSettings.OpenAiApiKey;
    UpdateInfoStatusBar();
    ui::OnRequestSettingsSave = OnRequestSettingsSave;

    g_unix_signal_add(SIGINT, onStopSignal, nullptr);
    g_unix_signal_add(SIGTERM, onStopSignal, nullptr);
    if (util::Error error = ui::Create(AppSettings.SelectedAgentID)) {
        SaveSettings();
        util::PrintRed(
            "Running in UI mode, but could not create UI. Please change ShowUI to false in "
            "settings file: " +
            settingsPath);
        return 1;
    }

    // Later starts for this configuration folder find this instance by its bus name.
    const util::InstanceService instanceService(instanceLock.Folder(), ui::PresentWindow);

    // Outlives the start task, which Shutdown joins.
    ui::TrayIcon trayIcon(ui::Close);
    g_timeout_add(250, onWorkerTimer, &trayIcon);
    g_timeout_add(250, onAgentTimer, nullptr);

    ui::RunMainLoop();
    return Shutdown(trayIcon);
}
