#include "ui/settings_modal.hpp"

#include <array>

#include "ogpt/completion.hpp"
#include "ui/gtk_helpers.hpp"
#include "util/print.hpp"

namespace ui {
namespace {

constexpr std::array<const char*, 3> kModels = {"GPT-3", "GPT-4", "GPT-2"};

int openDialogs = 0;

}  // namespace

SettingsModal* NewSettingsModal(Gtk::Window& parentWindow, util::OrvuSettings& settings,
                                SettingsModal::SaveAction save) {
    return new SettingsModal(parentWindow, settings, std::move(save));
}

int SettingsModal::OpenCount() {
    return openDialogs;
}

SettingsModal::SettingsModal(Gtk::Window& parentWindow, util::OrvuSettings& settings,
                             SaveAction save)
    : settings_(settings), save_(std::move(save)) {
    ++openDialogs;
    dialog_.set_transient_for(parentWindow);
    dialog_.set_title("Settings");
    dialog_.set_default_size(400, 400);
    dialog_.show_all();

    Gtk::Box& contentArea = *dialog_.get_content_area();
    contentArea.pack_end(AddSaveButton(), false, true, 0);
    contentArea.pack_end(saveError_, false, true, 5);
    AddTabs(contentArea);
    // Shown by showSaveError only; show_all leaves it alone.
    saveError_.set_no_show_all(true);

    // Return in the key field saves, as "Save" does; the field is where the user starts.
    saveButton_.set_can_default(true);
    dialog_.set_default(saveButton_);
    apiKeyEntry_.set_activates_default(true);
    // When the field first shows; focus given to a field not yet shown does not stay there.
    focusOnMap_ = apiKeyEntry_.signal_map().connect([this] {
        apiKeyEntry_.grab_focus();
        focusOnMap_.disconnect();
    });

    // Closing by the window manager, by Escape or by OnSave hides the dialog; that ends its
    // life.
    FreeWhenHidden(dialog_, [this] { delete this; });
}

SettingsModal::~SettingsModal() {
    --openDialogs;
}

Gtk::Box& SettingsModal::AddSaveButton() {
    saveButton_.signal_clicked().connect([this] {
        util::Println("Save button clicked");
        OnSave();
    });
    saveRow_.pack_end(saveButton_, false, false, 0);
    return saveRow_;
}

void SettingsModal::AddTabs(Gtk::Box& contentBox) {
    notebook_.append_page(AddGeneralTab(), generalLabel_);
    contentBox.add(notebook_);
}

Gtk::Grid& SettingsModal::AddGeneralTab() {
    generalGrid_.set_row_spacing(10);
    generalGrid_.set_column_spacing(10);
    generalGrid_.property_margin() = 10;

    generalGrid_.attach(apiKeyLabel_, 0, 0, 1, 1);
    generalGrid_.attach(apiKeyEntry_, 1, 0, 1, 1);
    generalGrid_.attach(modelLabel_, 0, 1, 1, 1);
    generalGrid_.attach(modelDropdown_, 1, 1, 1, 1);

    // The labels label their fields for assistive technologies (the "labelled by" relation),
    // and Alt with the underlined letter moves to the field.
    apiKeyLabel_.set_text_with_mnemonic("OpenAI API _Key:");
    modelLabel_.set_text_with_mnemonic("Select a _model:");
    apiKeyLabel_.set_mnemonic_widget(apiKeyEntry_);
    modelLabel_.set_mnemonic_widget(modelDropdown_);
    // The entry's own name: it shows no text a screen reader could read out. The drop-down's
    // name stays its chosen model, as GTK gives it.
    apiKeyEntry_.get_accessible()->set_name("OpenAI API key");

    apiKeyEntry_.set_visibility(false);
    ApplyCss(apiKeyEntry_);
    apiKeyEntry_.get_style_context()->add_class("key_field");
    apiKeyEntry_.set_text(settings_.OpenAiApiKey);

    for (const char* model : kModels) modelDropdown_.append(model);
    for (int i = 0; i < static_cast<int>(kModels.size()); ++i) {
        if (settings_.OpenAiModel == kModels[i]) modelDropdown_.set_active(i);
    }
    return generalGrid_;
}

void SettingsModal::OnSave() {
    settings_.OpenAiApiKey = apiKeyEntry_.get_text();
    // Requests queued from now on carry the new key.
    ogpt::OpenAiApiKey = settings_.OpenAiApiKey;
    settings_.OpenAiModel = modelDropdown_.get_active_text();
    if (save_) {
        if (util::Error error = save_()) {
            showSaveError(*error);
            return;
        }
    }
    dialog_.close();
}

// The values stay in the settings record, so a later save (another try, or the one at
// shut-down) still writes them; the dialog stays open for that try.
void SettingsModal::showSaveError(const std::string& error) {
    saveError_.set_text("The settings could not be saved: " + error);
    saveError_.set_line_wrap(true);
    saveError_.set_xalign(0);
    // Selectable, so the keyboard can reach it and the text can be copied.
    saveError_.set_selectable(true);
    saveError_.get_style_context()->add_class("error");
    auto accessible = saveError_.get_accessible();
    accessible->set_name("Save error");
    accessible->set_role(Atk::ROLE_NOTIFICATION);
    saveError_.show();
    saveError_.grab_focus();
    // Focusing a selectable label selects all of it; the caret at the start reads better.
    saveError_.select_region(0, 0);
}

}  // namespace ui
