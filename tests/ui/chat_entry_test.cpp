/*
 * Tests ChatEntry, the editable box where the user types a query. Create builds one framed,
 * editable text view, packs its item at the end of the returned box, and gives back that same box
 * on later calls. LatestQuery reads the buffer's text exactly as typed. AddToLatestQuery appends
 * to it, ClearEntry empties it, and GrabFocus focuses the view with the cursor at the end. Each
 * test gets a fresh entry from the fixture. Editing through buffer() changes the same text the
 * entry reads back.
 */
#include "ui/chat_entry.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "support/main_loop.hpp"

namespace {

using testing_support::PumpPending;

class ChatEntryTest : public ::testing::Test {
protected:
    // Reaches the entry's own buffer, so text set here is what LatestQuery and AddToLatestQuery
    // see.
    Glib::RefPtr<Gtk::TextBuffer> buffer() { return entry.textView().get_buffer(); }

    ui::ChatEntry entry;
};

TEST_F(ChatEntryTest, PacksOneEditableEmptyItemAtTheEnd) {
    Gtk::Box& box = entry.Create();
    auto children = box.get_children();
    ASSERT_EQ(children.size(), 1u);
    auto* itemBox = dynamic_cast<Gtk::Box*>(children[0]);
    ASSERT_NE(itemBox, nullptr);
    // Each out value starts as the opposite of what is expected (padding 1, GTK_PACK_START), so
    // the checks pass only if the query really wrote them.
    gboolean expand = TRUE, fill = TRUE;
    guint padding = 1;
    GtkPackType packType = GTK_PACK_START;
    gtk_box_query_child_packing(box.gobj(), GTK_WIDGET(itemBox->gobj()), &expand, &fill, &padding,
                                &packType);
    EXPECT_FALSE(expand);
    EXPECT_FALSE(fill);
    EXPECT_EQ(padding, 0u);
    EXPECT_EQ(packType, GTK_PACK_END);

    auto* frame = dynamic_cast<Gtk::Frame*>(itemBox->get_children().at(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->get_child(), &entry.textView());
    EXPECT_TRUE(entry.textView().get_editable());
    EXPECT_EQ(entry.LatestQuery(), "");

    EXPECT_EQ(&entry.Create(), &box);  // a second call packs nothing more
    EXPECT_EQ(box.get_children().size(), 1u);
}

TEST_F(ChatEntryTest, LatestQueryIsTheTextExactlyAsTyped) {
    const std::string typed = "  first line \n\tsecond line\r\n\n trailing  ";
    // One character at a time goes through cursor insertion like typing; the blanks, tab and
    // "\r\n" show nothing is trimmed or normalized.
    for (char c : typed) buffer()->insert_at_cursor(std::string(1, c));
    EXPECT_EQ(entry.LatestQuery(), typed);

    // Text hidden by a tag still belongs to the query.
    auto tag = buffer()->create_tag();
    tag->property_invisible() = true;
    // Offsets 0 to 8 cover "  first ", which the tag hides from view but not from the query.
    buffer()->apply_tag(tag, buffer()->begin(), buffer()->get_iter_at_offset(8));
    EXPECT_EQ(entry.LatestQuery(), typed);
}

TEST_F(ChatEntryTest, AddToLatestQueryAppendsWithoutASeparator) {
    entry.AddToLatestQuery("alone");
    EXPECT_EQ(entry.LatestQuery(), "alone");

    entry.ClearEntry();
    EXPECT_EQ(entry.LatestQuery(), "");

    buffer()->set_text("word ");
    entry.AddToLatestQuery("second");
    EXPECT_EQ(entry.LatestQuery(), "word second");
    // An empty addition leaves the text as it was.
    entry.AddToLatestQuery("");
    EXPECT_EQ(entry.LatestQuery(), "word second");
}

TEST_F(ChatEntryTest, GrabFocusPutsTheCursorAtTheEndOfTheText) {
    // A shown window is needed for the view to take focus, and PumpPending lets that focus land
    // before the check.
    Gtk::Window window;
    window.add(entry.Create());
    window.show_all();
    buffer()->set_text("some query");
    buffer()->place_cursor(buffer()->begin());

    entry.GrabFocus();
    PumpPending();
    EXPECT_TRUE(entry.textView().is_focus());
    // 10 is the length of "some query": the cursor moved from offset 0 to the end.
    EXPECT_EQ(buffer()->get_insert()->get_iter().get_offset(), 10);
}

}  // namespace
