#pragma once
// An agent's picture, decoded for its tile. The file is read only when it is a regular file,
// opened without blocking, and the picture's size is taken from its header before anything is
// decoded, so neither a named pipe nor a huge picture can hold up the window.

#include <cstddef>
#include <string>

#include <gtkmm.h>

namespace ui {

// Limits no agent picture comes near (those that come with the program are 512 x 512 and about
// 20 KB); beyond them a picture is refused.
inline constexpr std::size_t kMaxPictureFileBytes = 8 * 1024 * 1024;
inline constexpr int kMaxPictureSide = 2048;

struct AgentPicture {
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;  // stretched to the size asked for; null when none
    std::string refusal;               // why a picture was refused; empty otherwise
};

// Decodes the file stretched to width x height. A missing, unreadable or undecodable file gives
// no picture and no refusal (an agent need not have one); a file that is not a regular file,
// or a picture beyond the limits, gives no picture and the refusal's text.
AgentPicture LoadAgentPicture(const std::string& path, int width, int height);

}  // namespace ui
