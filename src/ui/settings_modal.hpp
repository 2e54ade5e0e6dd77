#pragma once
// The settings dialog: the OpenAI API key and the model. Each dialog owns itself from
// NewSettingsModal until it is closed; several may be open at once. GTK main thread only.

#include <gtkmm.h>

#include <functional>

#include "util/error.hpp"
#include "util/settings.hpp"

namespace ui {

class SettingsModal {
public:
    // Writes the settings record out; its error is shown in the dialog. Empty: nothing to write.
    using SaveAction = std::function<util::Error()>;

    SettingsModal(const SettingsModal&) = delete;
    SettingsModal& operator=(const SettingsModal&) = delete;

    // Stores the key and the chosen model in the settings record and runs the save action.
    // Closes the dialog when the save worked; when it failed, the dialog stays open with the
    // error shown in it and the keyboard focus on that text, so it can be saved again.
    void OnSave();

    Gtk::Dialog& dialog() { return dialog_; }
    Gtk::Entry& apiKeyEntry() { return apiKeyEntry_; }
    Gtk::ComboBoxText& modelDropdown() { return modelDropdown_; }
    Gtk::Button& saveButton() { return saveButton_; }
    // The error of the last failed save; hidden while there is none.
    Gtk::Label& saveError() { return saveError_; }

    // How many dialogs are open (built and not yet freed).
    static int OpenCount();

private:
    friend SettingsModal* NewSettingsModal(Gtk::Window& parentWindow, util::OrvuSettings& settings,
                                           SaveAction save);
    SettingsModal(Gtk::Window& parentWindow, util::OrvuSettings& settings, SaveAction save);
    ~SettingsModal();

    Gtk::Box& AddSaveButton();
    void AddTabs(Gtk::Box& contentBox);
    Gtk::Grid& AddGeneralTab();
    void showSaveError(const std::string& error);

    // Outlive the dialog: the program's record and its save, wired in at start-up.
    util::OrvuSettings& settings_;
    SaveAction save_;
    Gtk::Dialog dialog_;
    Gtk::Entry apiKeyEntry_;
    Gtk::ComboBoxText modelDropdown_;
    Gtk::Button saveButton_{"Save"};
    Gtk::Box saveRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Notebook notebook_;
    Gtk::Label generalLabel_{"General"};
    Gtk::Grid generalGrid_;
    Gtk::Label apiKeyLabel_;
    Gtk::Label modelLabel_;
    Gtk::Label saveError_;
    sigc::connection focusOnMap_;
};

// Builds a dialog over parentWindow (not modal) showing `settings`; the caller shows it with
// show_all. The dialog frees itself once it has been closed, whether by "Save" or by the window
// manager.
SettingsModal* NewSettingsModal(Gtk::Window& parentWindow, util::OrvuSettings& settings,
                                SettingsModal::SaveAction save);

}  // namespace ui
