/*
 * Drives the settings dialog through real GTK widgets. Each test opens a dialog over a shown
 * parent window, with settings pointed at a temporary folder. It then types, picks, clicks or
 * presses keys, and checks the settings object, settings.json, stderr and the dialog's open count.
 * The save hook set up in SetUp counts its calls and records the key it sees, so tests can tell
 * whether and when the dialog stored the key. Dialogs free themselves once closed, so tests wait
 * on OpenCount dropping instead of owning them, and TearDown checks that every one is gone.
 */
#include "ui/settings_modal.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "contrast.hpp"
#include "keyboard_events.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/settings.hpp"

namespace {

using testing_support::PumpUntil;

class SettingsModalTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.ConfigFolder = config.path();
        settings.OpenAiApiKey = "sk-old-key";
        settings.OpenAiModel = "GPT-4";
        // The hook records the key as stored at the moment it runs, which proves the dialog copied
        // the entry into settings before calling it. It returns what settings.Save returns, and
        // the failure test relies on that to keep the dialog open when the folder is missing.
        save = [this] {
            ++saves;
            keyAtSave = settings.OpenAiApiKey;
            return settings.Save();
        };
        parent.show();
    }

    void TearDown() override {
        // Every dialog a test opened has freed itself by now.
        EXPECT_TRUE(PumpUntil([] { return ui::SettingsModal::OpenCount() == 0; }));
    }

    // NewSettingsModal hands back a raw pointer the test does not own; the dialog frees itself
    // after closing, so the returned reference is only good until then.
    ui::SettingsModal& Open() {
        ui::SettingsModal* modal = ui::NewSettingsModal(parent, settings, save);
        modal->dialog().show_all();
        // Lets the events queued by show_all run, so focus and visibility are settled before a
        // test looks at them.
        testing_support::PumpPending();
        return *modal;
    }

    // Waits until the dialog has been closed and freed.
    static bool ClosedAndFreed(int openBefore) {
        // Waiting for the count to fall below a known number, not to reach zero, works with
        // several dialogs open; the multi-dialog test goes from 2 to 1 and then from 1 to 0.
        return PumpUntil([openBefore] { return ui::SettingsModal::OpenCount() < openBefore; });
    }

    // A missing file reads as an empty string, so tests that expect nothing written compare with
    // "", and a file written empty would look the same.
    std::string SavedFile() const {
        return std::filesystem::exists(config / "settings.json")
                   ? testing_support::ReadAll(config / "settings.json")
                   : std::string();
    }

    testing_support::TempDir config;
    util::OrvuSettings settings;
    ui::SettingsModal::SaveAction save;
    Gtk::Window parent;
    int saves = 0;
    std::string keyAtSave;
};

// The dialog is expected to be non-modal, so the main window stays usable. The close at the end
// lets TearDown's wait on OpenCount succeed.
TEST_F(SettingsModalTest, OpensOverTheWindowWithTheStoredKeyMasked) {
    ui::SettingsModal& modal = Open();
    EXPECT_EQ(modal.dialog().get_title(), "Settings");
    EXPECT_EQ(modal.dialog().get_transient_for(), &parent);
    EXPECT_FALSE(modal.dialog().get_modal());
    EXPECT_EQ(modal.apiKeyEntry().get_text(), "sk-old-key");
    EXPECT_FALSE(modal.apiKeyEntry().get_visibility());
    EXPECT_EQ(modal.modelDropdown().get_active_text(), "GPT-4");
    EXPECT_TRUE(modal.saveButton().get_visible());
    modal.dialog().close();
}

struct ModelCase {
    const char* name;
    std::string stored;
    int activeRow;  // -1: none chosen
};

// Each case sets the stored model before the dialog opens, so the dropdown's starting row comes
// only from that text.
class StoredModel : public SettingsModalTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(StoredModel, IsChosenOnlyWhenItMatchesExactly) {
    settings.OpenAiModel = GetParam().stored;
    ui::SettingsModal& modal = Open();
    EXPECT_EQ(modal.modelDropdown().get_active_row_number(), GetParam().activeRow);
    modal.dialog().close();
}

// The rows run GPT-3, GPT-4, GPT-2, and matching is exact and case-sensitive: "gpt-4" selects
// nothing although "GPT-4" is row 1. The last argument names each instance after its case, e.g.
// Models/StoredModel.IsChosenOnlyWhenItMatchesExactly/LowerCase.
INSTANTIATE_TEST_SUITE_P(
    Models, StoredModel,
    ::testing::Values(ModelCase{"Gpt3", "GPT-3", 0}, ModelCase{"Gpt4", "GPT-4", 1},
                      ModelCase{"Gpt2", "GPT-2", 2}, ModelCase{"LowerCase", "gpt-4", -1},
                      ModelCase{"Empty", "", -1}, ModelCase{"Unknown", "gpt-3.5-turbo", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsModalTest, SaveStoresBothValuesWritesTheFileAndCloses) {
    ui::SettingsModal& modal = Open();
    modal.apiKeyEntry().set_text("sk-new-key");
    // Row 2 is GPT-2, by the row order the StoredModel cases fix.
    modal.modelDropdown().set_active(2);

    ::testing::internal::CaptureStderr();
    // stderr is captured around the click alone, because the dialog logs the click there.
    modal.saveButton().clicked();
    std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(logged.find("Save button clicked"), std::string::npos) << logged;
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(keyAtSave, "sk-new-key") << "the hook ran before the key was stored";
    EXPECT_EQ(settings.OpenAiApiKey, "sk-new-key");
    EXPECT_EQ(settings.OpenAiModel, "GPT-2");
    // Reading the file into a fresh settings object checks what reached the disk, not just what
    // the in-memory object holds.
    util::OrvuSettings reread;
    reread.FromJson(SavedFile());
    EXPECT_EQ(reread.OpenAiApiKey, "sk-new-key");
    EXPECT_EQ(reread.OpenAiModel, "GPT-2");
    EXPECT_TRUE(ClosedAndFreed(1));
}

TEST_F(SettingsModalTest, FailedSaveKeepsTheDialogOpenWithTheErrorInIt) {
    // A folder that does not exist makes settings.Save fail inside the hook.
    settings.ConfigFolder = config / "no-such-folder";
    ui::SettingsModal& modal = Open();
    EXPECT_FALSE(modal.saveError().get_visible()) << "no error before a save";
    modal.apiKeyEntry().set_text("sk-typed");

    ::testing::internal::CaptureStderr();
    // The captured text is thrown away; capturing only keeps the save's log out of the test
    // output.
    modal.saveButton().clicked();
    ::testing::internal::GetCapturedStderr();
    // Lets any work queued by the failed save run before the dialog is inspected.
    testing_support::PumpPending();

    EXPECT_EQ(ui::SettingsModal::OpenCount(), 1) << "the dialog stays";
    EXPECT_TRUE(modal.dialog().get_visible());
    EXPECT_TRUE(modal.saveError().get_visible());
    EXPECT_NE(modal.saveError().get_text().find("could not be saved"), std::string::npos);
    EXPECT_NE(modal.saveError().get_text().find("no-such-folder"), std::string::npos)
        << modal.saveError().get_text();
    EXPECT_TRUE(modal.saveError().is_focus()) << "the keyboard lands on the error";
    EXPECT_TRUE(modal.saveError().get_can_focus());
    EXPECT_EQ(modal.saveError().get_accessible()->get_name(), "Save error");
    EXPECT_EQ(modal.apiKeyEntry().get_text(), "sk-typed") << "what was typed is still there";

    // Once the folder is there, the same dialog saves and closes.
    settings.ConfigFolder = config.path();
    // Changing ConfigFolder on the shared settings object is enough for the next click to write
    // into the existing folder.
    modal.saveButton().clicked();
    EXPECT_TRUE(ClosedAndFreed(1));
    // Two hook calls: the failed one and this one.
    EXPECT_EQ(saves, 2);
    EXPECT_NE(SavedFile().find("sk-typed"), std::string::npos);
}

// The accessible that labels a field, as a screen reader finds it.
std::string labelOf(Gtk::Widget& field) {
    // The relation set comes back as a new reference and is released at the end. The name is taken
    // from the first LABELLED_BY target, and "" means there was no such relation or target.
    AtkRelationSet* relations = atk_object_ref_relation_set(field.get_accessible()->gobj());
    AtkRelation* labelledBy =
        atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
    std::string label;
    if (labelledBy != nullptr) {
        GPtrArray* targets = atk_relation_get_target(labelledBy);
        if (targets->len > 0) {
            label = atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, 0)));
        }
    }
    g_object_unref(relations);
    return label;
}

TEST_F(SettingsModalTest, FieldsAreLabelledByTheirLabelsAndTheKeyFieldIsNamed) {
    ui::SettingsModal& modal = Open();
    EXPECT_EQ(labelOf(modal.apiKeyEntry()), "OpenAI API Key:");
    EXPECT_EQ(labelOf(modal.modelDropdown()), "Select a model:");
    // The masked entry shows nothing a screen reader could read as its name.
    EXPECT_STREQ(atk_object_get_name(modal.apiKeyEntry().get_accessible()->gobj()),
                 "OpenAI API key");
    // Alt and the label's underlined letter go to its field.
    testing_support::PressKey(modal.dialog(), GDK_KEY_m, GDK_MOD1_MASK);
    Gtk::Widget* focus = modal.dialog().get_focus();
    ASSERT_NE(focus, nullptr);
    // The focus is expected on a widget inside the dropdown, so the check is for a descendant
    // rather than the dropdown itself.
    EXPECT_TRUE(focus->is_ancestor(modal.modelDropdown()));
    modal.dialog().close();
}

// The key field's outline marks it out from the dialog and from its own inside by 3:1.
TEST_F(SettingsModalTest, TheKeyFieldsOutlineStandsOut) {
    ui::SettingsModal& modal = Open();
    Gtk::Entry& entry = modal.apiKeyEntry();
    // The colours are read while styled is in scope, and the assert stops the test if the sheet
    // did not load.
    testing_support::StyleSheetOn styled(entry);
    ASSERT_TRUE(styled.loaded());
    const Gdk::RGBA border = testing_support::StyleColour(entry, "border-top-color");
    // The outline is measured by its top border colour against two backgrounds: the dialog's and
    // the entry's own.
    EXPECT_GE(testing_support::ContrastRatio(
                  border, testing_support::StyleColour(modal.dialog(), "background-color")),
              3.0);
    EXPECT_GE(testing_support::ContrastRatio(
                  border, testing_support::StyleColour(entry, "background-color")),
              3.0);
    modal.dialog().close();
}

struct KeyCase {
    const char* name;
    guint keyval;
    bool saves;
};

class DialogKeys : public SettingsModalTest, public ::testing::WithParamInterface<KeyCase> {};

// The dialog opens with the keyboard in the key field, where Return saves as "Save" does and
// Escape closes without saving.
TEST_P(DialogKeys, InTheKeyFieldSaveOrClose) {
    ui::SettingsModal& modal = Open();
    ASSERT_TRUE(modal.apiKeyEntry().is_focus()) << "the key field has the focus at first";
    modal.apiKeyEntry().set_text("sk-from-keyboard");

    ::testing::internal::CaptureStderr();
    // The key goes to the dialog, which routes it to the key field that has the focus.
    testing_support::PressKey(modal.dialog(), GetParam().keyval);
    // Every key here closes the dialog, so the wait is the same for all cases; only the save
    // count, the stored key and the log tell them apart.
    EXPECT_TRUE(ClosedAndFreed(1));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(saves, GetParam().saves ? 1 : 0);
    EXPECT_EQ(settings.OpenAiApiKey, GetParam().saves ? "sk-from-keyboard" : "sk-old-key");
    EXPECT_EQ(logged.find("Save button clicked") != std::string::npos, GetParam().saves) << logged;
}

// Keypad Enter is a separate keyval from Return and must behave the same way.
INSTANTIATE_TEST_SUITE_P(Keys, DialogKeys,
                         ::testing::Values(KeyCase{"Return", GDK_KEY_Return, true},
                                           KeyCase{"KeypadEnter", GDK_KEY_KP_Enter, true},
                                           KeyCase{"Escape", GDK_KEY_Escape, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsModalTest, SaveWithoutAChoiceOrKeyStoresEmptyTexts) {
    // Lower-case "gpt-4" matches no row, so the dialog opens with no model chosen, and saving then
    // stores an empty model name instead of keeping the old one.
    settings.OpenAiModel = "gpt-4";
    ui::SettingsModal& modal = Open();
    modal.apiKeyEntry().set_text("");
    // OnSave is called directly, without going through the button.
    modal.OnSave();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(settings.OpenAiApiKey, "");
    EXPECT_EQ(settings.OpenAiModel, "");
    EXPECT_TRUE(ClosedAndFreed(1));
}

TEST_F(SettingsModalTest, SaveWithoutAHookStillStoresAndCloses) {
    // With no hook the dialog still copies the fields into settings and closes, but nothing writes
    // settings.json.
    save = nullptr;
    ui::SettingsModal& modal = Open();
    modal.apiKeyEntry().set_text("sk-unsaved");
    modal.OnSave();
    EXPECT_EQ(settings.OpenAiApiKey, "sk-unsaved");
    EXPECT_TRUE(ClosedAndFreed(1));
    EXPECT_EQ(SavedFile(), "");
}

TEST_F(SettingsModalTest, ClosingOtherwiseStoresNothing) {
    ui::SettingsModal& modal = Open();
    modal.apiKeyEntry().set_text("sk-typed-but-not-saved");
    // The typed key and the new choice are both discarded when the dialog closes without a save.
    modal.modelDropdown().set_active(0);
    modal.dialog().close();  // what the window manager's close button does
    EXPECT_TRUE(ClosedAndFreed(1));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(settings.OpenAiApiKey, "sk-old-key");
    EXPECT_EQ(settings.OpenAiModel, "GPT-4");
    EXPECT_EQ(SavedFile(), "");
}

TEST_F(SettingsModalTest, SeveralDialogsAtOnceAndTheLastSavedDecides) {
    ui::SettingsModal& first = Open();
    ui::SettingsModal& second = Open();
    EXPECT_EQ(ui::SettingsModal::OpenCount(), 2);
    first.apiKeyEntry().set_text("sk-first");
    second.apiKeyEntry().set_text("sk-second");
    // Row 0 is GPT-3, but the first dialog's later save replaces it.
    second.modelDropdown().set_active(0);

    second.OnSave();
    EXPECT_TRUE(ClosedAndFreed(2));
    EXPECT_EQ(ui::SettingsModal::OpenCount(), 1);
    first.OnSave();  // the first dialog still works after the second was freed
    EXPECT_TRUE(ClosedAndFreed(1));

    EXPECT_EQ(saves, 2);
    // The first dialog still holds GPT-4, the model it opened with, so its later save puts back
    // both its key and GPT-4 and undoes the second dialog's choice.
    EXPECT_EQ(settings.OpenAiApiKey, "sk-first");
    EXPECT_EQ(settings.OpenAiModel, "GPT-4");
}

}  // namespace
