// The window "Lịch sử": the texts that reached the user, newest first, each shown whole when
// selected, to copy again (as Markdown or as plain text), to export to Word again, or to delete. A
// model over the history, not a widget an entry, so that five hundred entries open at once.
#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace snip::app {

class Dialogs;
class HistoryFilter;
class TextHistory;

// A row shows what the first bytes of its text give, never more: a text of megabytes of blank
// lines costs a list no more than a short one.
inline constexpr std::size_t HISTORY_ROW_PREFIX_BYTES = 4096;
// The row's text: the first line that holds anything within the first HISTORY_ROW_PREFIX_BYTES,
// cut, as plain text.
QString history_first_line(std::string_view text);

// What the selected entry's view shows: the text as it is up to HISTORY_SHOWN_BYTES or
// HISTORY_SHOWN_LINES (a text view lays out every line it holds), cut at a line's end, with a
// last line that says the copies give the rest.
inline constexpr std::size_t HISTORY_SHOWN_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t HISTORY_SHOWN_LINES = 20'000;
QString history_shown_text(std::string_view text);

class HistoryWindow final : public QWidget {
    Q_OBJECT
public:
    // `export_word` starts the Word export of an upload (the main window's own export).
    HistoryWindow(TextHistory& history,
                  Dialogs& dialogs,
                  std::function<void(const std::string& session_id)> export_word,
                  QWidget* parent);

    QLineEdit* search;
    QTreeView* list;
    // The selected entry's whole text as the service sent it: read-only, selectable.
    QPlainTextEdit* full_text;
    QPushButton* copy_markdown_btn;
    QPushButton* copy_plain_btn;
    QPushButton* word_btn;
    QPushButton* remove_btn;
    QPushButton* clear_btn;
    QLabel* status;

    // The selected entry's place in the history, if one is selected.
    std::optional<std::size_t> selected() const;

private:
    void build();
    void select_first_if_none();
    void update_buttons();
    void show_selected_text();
    void copy(bool plain);
    void save_word();
    void remove_selected();
    void clear_all();

    TextHistory& history_;
    Dialogs& dialogs_;
    std::function<void(const std::string& session_id)> export_word_;
    HistoryFilter* filter_ = nullptr;
};

}  // namespace snip::app
