#pragma once
// A drop-down of texts; the value at the chosen item's position goes to its memory slot.

#include <vector>

#include "ui/form_widget.hpp"

namespace ui {

class FormDropDown : public FormWidget {
public:
    FormDropDown(const AgentWidget& agentWidget, FormHost& host)
        : FormWidget(agentWidget.Memory),
          combo_(Require(Gtk::make_managed<Gtk::ComboBoxText>(), "ComboBoxText: ")),
          texts_(agentWidget.Text),
          values_(agentWidget.Values) {
        SetSideMargins(*combo_, 20);
        for (const std::string& text : texts_) combo_->append(text);
        combo_->set_active(0);
        host.LabelField(*combo_, agentWidget);
    }

    Gtk::Widget* widget() const override { return combo_; }
    Gtk::ComboBoxText& combo() const { return *combo_; }
    const std::vector<std::string>& texts() const { return texts_; }
    const std::vector<std::string>& values() const { return values_; }

    void ReadInto(agents::MemoryMap& memory) const override {
        // No active item, or fewer values than items: the memory gets the empty text.
        int position = combo_->get_active_row_number();
        bool hasValue = position >= 0 && static_cast<std::size_t>(position) < values_.size();
        memory[memoryName()] = hasValue ? values_[position] : std::string();
    }

private:
    Gtk::ComboBoxText* combo_;
    std::vector<std::string> texts_;
    std::vector<std::string> values_;
};

}  // namespace ui
