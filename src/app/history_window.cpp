/*
 * Lists the kept texts in a searchable table, shows the selected one in full below it, and copies,
 * exports or deletes it. HistoryModel reads the shared TextHistory directly and resets when it
 * changes; HistoryFilter hides the rows that don't match, and the list shows the filter's rows.
 * Actions go the other way: selected() turns the list's row into an index of entries(), asked
 * afresh for each action because a change can shift the entries. The connections made in build()
 * keep the buttons and the text in step with the selection.
 */
#include "app/history_window.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/window_look.h"
#include "base/shown_text.h"
#include "local/plain_text.h"

namespace snip::app {
namespace {

// Limit given to shown_text for one line in the list. The byte prefix bounds the search for that
// line, this bounds what the cell has to lay out.
constexpr std::size_t SHOWN_LINE_CHARS = 200;

// The first HISTORY_ROW_PREFIX_BYTES of `text`, not cutting a character.
std::string_view row_prefix(std::string_view text) {
    if (text.size() <= HISTORY_ROW_PREFIX_BYTES)
        return text;
    // text[end] exists, as the text is longer than the prefix. In UTF-8 a byte of the form
    // 10xxxxxx continues a character: if a three-byte character starts at end - 1, text[end] is
    // its second byte, and end steps back by one to leave the whole character out.
    std::size_t end = HISTORY_ROW_PREFIX_BYTES;
    // Not within a character: back to where the cut one starts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

// Gives the first line that isn't blank once trimmed: "\n  \nTitle\nmore" gives "Title". The
// result is empty when the prefix holds only blank lines, even if the text goes on after it.
QString history_first_line(std::string_view text) {
    const std::string_view prefix = row_prefix(text);
    std::size_t start = 0;
    while (start < prefix.size()) {
        std::size_t end = prefix.find('\n', start);
        if (end == std::string_view::npos)
            end = prefix.size();
        const QString line =
            QString::fromStdString(shown_text(prefix.substr(start, end - start), SHOWN_LINE_CHARS))
                .trimmed();
        if (!line.isEmpty())
            return line;
        // A last line without a newline ends at the prefix's size, so start goes one past it and
        // the loop stops.
        start = end + 1;
    }
    return {};
}

namespace {

// A table over the history's own entries, not a copy: row n is entry n, and the history must
// outlive the model.
class HistoryModel final : public QAbstractTableModel {
public:
    explicit HistoryModel(TextHistory& history, QObject* parent)
        : QAbstractTableModel(parent), history_(history) {
        // Whatever changed, every row is read again. The cached lines are kept by row number, and
        // a removed entry shifts the rows after it, so an old cache would show one entry's line
        // beside another's time. It is emptied before endResetModel, which makes the views ask for
        // the data again.
        connect(&history, &TextHistory::changed, this, [this] {
            beginResetModel();
            first_lines_.clear();
            endResetModel();
        });
    }

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent is a cell, which has no children; without this the tree view would find
        // the whole history again below each row.
        return parent.isValid() ? 0 : static_cast<int>(history_.entries().size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }

    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the entries as they are now, so an index from before a change
        // gives an empty value instead of reading past the end.
        if (role != Qt::DisplayRole || !index.isValid() ||
            static_cast<std::size_t>(index.row()) >= history_.entries().size())
            return {};
        const local::HistoryEntry& entry =
            history_.entries()[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                return QDateTime::fromMSecsSinceEpoch(entry.time_ms)
                    .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
            case 1:
                return QString::fromStdString(shown_text(entry.source, 80));
            default:
                return first_line(static_cast<std::size_t>(index.row()), entry.text);
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // As many titles as columnCount gives, in the order of the cases in data(), since section
        // indexes them directly.
        static const char* const TITLES[] = {"Thời gian", "Nguồn", "Nội dung"};
        return QString::fromUtf8(TITLES[section]);
    }

private:
    // Found once per entry (a repaint asks again for every row it shows), until the history
    // changes.
    QString first_line(std::size_t row, const std::string& text) const {
        // After a reset the cache is empty, and the first row asked for sizes it again with
        // nothing found yet. A text without any line to show is stored as an empty QString, which
        // still counts as found, so it isn't searched at the next repaint.
        if (first_lines_.size() != history_.entries().size())
            first_lines_.assign(history_.entries().size(), std::nullopt);
        std::optional<QString>& line = first_lines_[row];
        if (!line)
            line = history_first_line(text);
        return *line;
    }

    TextHistory& history_;
    mutable std::vector<std::optional<QString>> first_lines_;
};

}  // namespace

// The entries whose text holds what the search field holds, in any case.
class HistoryFilter final : public QSortFilterProxyModel {
public:
    HistoryFilter(TextHistory& history, QObject* parent)
        : QSortFilterProxyModel(parent), history_(history) {}

    // Filters the rows again without a model reset, so a selected row that still matches stays
    // selected.
    void set_needle(const QString& needle) {
        needle_ = needle;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex&) const override {
        if (needle_.isEmpty())
            return true;
        // The row is one of the source model, so it is also the entry's index. The whole text is
        // searched, so a row can match by words its first line doesn't show.
        const auto& entries = history_.entries();
        return static_cast<std::size_t>(row) < entries.size() &&
               QString::fromStdString(entries[static_cast<std::size_t>(row)].text)
                   .contains(needle_, Qt::CaseInsensitive);
    }

private:
    TextHistory& history_;
    QString needle_;
};

// Qt::Window makes this a window of its own although it has a parent, which still deletes it. The
// history and the dialogs are held by reference and must outlive it.
HistoryWindow::HistoryWindow(TextHistory& history,
                             Dialogs& dialogs,
                             std::function<void(const std::string& session_id)> export_word,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      history_(history),
      dialogs_(dialogs),
      export_word_(std::move(export_word)) {
    setObjectName(QStringLiteral("history_window"));
    setWindowTitle(QStringLiteral("Lịch sử"));
    setAccessibleName(QStringLiteral("Lịch sử"));
    resize(820, 560);
    build();
}

void HistoryWindow::build() {
    // The main window's look, on a frame inside: the question box opened over this window keeps
    // the platform's.
    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("history_frame"));
    frame->setStyleSheet(main_style_sheet());
    window_layout->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);

    // The widgets are created on this window, but a layout moves them onto the widget it lies on:
    // they end up inside the frame, where its style sheet reaches them.
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("history_search"));
    search->setPlaceholderText(QStringLiteral("Tìm trong các text..."));
    search->setAccessibleName(QStringLiteral("Tìm kiếm"));
    layout->addWidget(search);

    auto* model = new HistoryModel(history_, this);
    filter_ = new HistoryFilter(history_, this);
    filter_->setSourceModel(model);
    list = new QTreeView(this);
    list->setObjectName(QStringLiteral("history_list"));
    list->setAccessibleName(QStringLiteral("Danh sách lịch sử"));
    // Setting the model comes before the column widths and the connections below: the columns
    // exist only with a model, and setModel gives the view a new selection model, so a connection
    // to an earlier one would hear nothing.
    list->setModel(filter_);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);  // no measuring of every row when the list fills
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTextElideMode(Qt::ElideRight);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 130);
    list->setColumnWidth(1, 160);

    full_text = new QPlainTextEdit(this);
    full_text->setObjectName(QStringLiteral("history_text"));
    full_text->setAccessibleName(QStringLiteral("Nội dung đầy đủ"));
    full_text->setReadOnly(true);
    // Comes after setReadOnly, which sets interaction flags of its own and would replace these.
    full_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    full_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    split->addWidget(list);
    split->addWidget(full_text);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    const auto button = [this, buttons](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(QString::fromUtf8(text));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    copy_markdown_btn = button("Copy Markdown", "history_copy_markdown");
    copy_plain_btn = button("Copy văn bản", "history_copy_plain");
    word_btn = button("Lưu file Word", "history_word");
    remove_btn = button("Xóa", "history_remove");
    buttons->addStretch(1);
    clear_btn = button("Xóa tất cả", "history_clear");
    layout->addLayout(buttons);

    status = new QLabel(this);
    status->setObjectName(QStringLiteral("history_status"));
    status->setAccessibleName(QStringLiteral("Trạng thái"));
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);

    // The new needle can hide the selected row, so the filter runs first and the first match is
    // selected if nothing is. With no match at all, update_buttons turns off the buttons that need
    // an entry.
    connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
        filter_->set_needle(text);
        select_first_if_none();
        update_buttons();
    });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_buttons(); });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { show_selected_text(); });
    // A selection model emits no selectionChanged when it is reset, so the text is refreshed from
    // here. When the last entry is deleted, nothing gets selected afterwards, and this is what
    // empties the field.
    connect(filter_, &QAbstractItemModel::modelReset, this, [this] { show_selected_text(); });
    connect(filter_, &QAbstractItemModel::layoutChanged, this, [this] { show_selected_text(); });
    // A reset (an entry added or deleted) drops the selection: the newest entry takes it.
    connect(filter_, &QAbstractItemModel::modelReset, this, [this] {
        select_first_if_none();
        update_buttons();
    });
    connect(copy_markdown_btn, &QPushButton::clicked, this, [this] { copy(false); });
    connect(copy_plain_btn, &QPushButton::clicked, this, [this] { copy(true); });
    connect(word_btn, &QPushButton::clicked, this, [this] { save_word(); });
    connect(remove_btn, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(clear_btn, &QPushButton::clicked, this, [this] { clear_all(); });

    // The model was filled before the connections were made, so the first state is set by hand.
    // With an empty history no selection signal comes either, and these calls turn the buttons
    // off.
    select_first_if_none();
    update_buttons();
    show_selected_text();
}

// The list's rows are the filter's: if the needle hides entries 0 and 1, row 0 of the list is
// entry 2. The index holds only until the history changes, so it should not be kept.
std::optional<std::size_t> HistoryWindow::selected() const {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const QModelIndex source = filter_->mapToSource(rows.first());
    if (!source.isValid() || static_cast<std::size_t>(source.row()) >= history_.entries().size())
        return std::nullopt;
    return static_cast<std::size_t>(source.row());
}

// The optional itself is tested, not the index in it, so entry 0 counts as selected. Making a cell
// current also selects its row in this list, which is what selected() looks for.
void HistoryWindow::select_first_if_none() {
    if (selected() || filter_->rowCount() == 0)
        return;
    list->setCurrentIndex(filter_->index(0, 0));
}

void HistoryWindow::update_buttons() {
    const std::optional<std::size_t> at = selected();
    for (QPushButton* b : {copy_markdown_btn, copy_plain_btn, remove_btn})
        b->setEnabled(at.has_value());
    // Only an upload can be exported again: a text that came from the cache had none.
    word_btn->setEnabled(at && !history_.entries()[*at].session_id.empty());
    // Goes by the whole history, not by the rows that match: clear_all deletes the hidden entries
    // too.
    clear_btn->setEnabled(!history_.entries().empty());
}

// Bounds what the text field has to lay out, by bytes and by lines, whichever is reached first. A
// text within both limits comes back whole and without the notice.
QString history_shown_text(std::string_view text) {
    std::size_t end = std::min(text.size(), HISTORY_SHOWN_BYTES);
    std::size_t lines = 0;
    // Stops just behind the newline that completes the last allowed line: with a limit of 3,
    // "a\nb\nc\nd" gives end = 6 and keeps "a\nb\nc\n".
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n' && ++lines == HISTORY_SHOWN_LINES) {
            end = i + 1;
            break;
        }
    if (end == text.size())
        return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // At the end of the last whole line; in one endless line, not within a character.
    const std::size_t line_end = text.rfind('\n', end - 1);
    if (line_end != std::string_view::npos)
        end = line_end + 1;
    else
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
    return QString::fromUtf8(text.data(), static_cast<int>(end)) +
           QStringLiteral("\n[… Còn nữa: Copy cho toàn bộ text]");
}

void HistoryWindow::show_selected_text() {
    // Plain text, never markup: the Markdown as it came, each character as it is.
    const std::optional<std::size_t> at = selected();
    full_text->setPlainText(at ? history_shown_text(history_.entries()[*at].text) : QString());
}

void HistoryWindow::copy(bool plain) {
    const std::optional<std::size_t> at = selected();
    if (!at)
        return;
    // Taken from the entry, not from the text field, which may hold a shortened text and the
    // notice.
    const std::string& text = history_.entries()[*at].text;
    dialogs_.set_clipboard_text(plain ? local::plain_text_from_markdown(text) : text);
    status->setText(plain ? QStringLiteral("Đã copy văn bản vào clipboard")
                          : QStringLiteral("Đã copy Markdown vào clipboard"));
}

void HistoryWindow::save_word() {
    // The same condition that enables the button, tested again so that an empty session id never
    // reaches the export.
    const std::optional<std::size_t> at = selected();
    if (!at || history_.entries()[*at].session_id.empty())
        return;
    // The window's own export: its request, its save dialog and its boxes; its progress shows
    // on the main window's status line.
    export_word_(history_.entries()[*at].session_id);
    status->setText(QStringLiteral("Đang tạo file Word..."));
}

void HistoryWindow::remove_selected() {
    if (const std::optional<std::size_t> at = selected()) {
        // This is the index in the history. The list's own row number would delete another entry
        // while the search hides some.
        history_.remove(*at);
        status->setText(QStringLiteral("Đã xóa"));
    }
}

void HistoryWindow::clear_all() {
    if (!dialogs_.question_box(this, "Xóa tất cả", "Xóa toàn bộ lịch sử? Không thể hoàn tác."))
        return;
    // Deletes what is there now, including entries added while the question was open.
    history_.clear();
    status->setText(QStringLiteral("Đã xóa toàn bộ lịch sử"));
}

// ---- The ways in: the window's button and Ctrl+H, the tray; and what is kept ----------------

void App::show_history() {
    // Made at the first call and used again afterwards, so a later call finds the search as it was
    // left. The main window is its parent and deletes it.
    if (!history_window_)
        history_window_ = new HistoryWindow(
            history, dialogs_, [this](const std::string& session_id) { export_word(session_id); },
            root);
    history_window_->show();
    // show() leaves a minimized window minimized, so that one state is taken off and others, such
    // as maximized, stay. Raising and activating bring forward a window that was already open
    // behind others.
    history_window_->setWindowState(history_window_->windowState() & ~Qt::WindowMinimized);
    history_window_->raise();
    history_window_->activateWindow();
}

void App::_remember(const std::string& text,
                    const FlowRun& run,
                    const std::optional<std::string>& session_id) {
    // Nothing came (a conversion that gave no text): nothing to copy again.
    if (text.empty())
        return;
    // The time is in milliseconds, as the list's first column reads it. A missing session id is
    // stored as an empty string, which update_buttons and save_word take as nothing to export.
    history.add({QDateTime::currentMSecsSinceEpoch(), run.source, text,
                 session_id.value_or(std::string())});
}

}  // namespace snip::app
