// The history of recognised texts in the running program: the file read in the background and
// written after each change, and the window "Lịch sử" that lists, filters, copies, exports and
// deletes its entries.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "app/history_window.h"
#include "flow_fixture.h"
#include "local/history.h"

namespace snip::test {
namespace {

namespace fs = std::filesystem;
using local::HistoryEntry;

HistoryEntry entry(int n, std::string text, std::string session_id = {}) {
    return {1'781'700'000'000 + n * 60'000, "snip", std::move(text), std::move(session_id)};
}

class HistoryFileTest : public AppTest {
protected:
    fs::path file() const {
        return fs::path(folder_.path().toStdString()) / "data" / "history.json";
    }
    QTemporaryDir folder_;
};

// An entry that arrives while the file is still being read (a quick snip at start-up) lands in
// front of what the file held, and both are written back.
TEST_F(HistoryFileTest, EntriesRecordedBeforeTheFileIsReadGoInFrontOfIt) {
    ASSERT_TRUE(local::save_history(file().string(), {entry(2, "hai"), entry(1, "một")}).ok());
    app_->history.load_in_background(file().string());
    app_->history.add(entry(3, "ba", "sid-3"));  // the read's answer can't have run yet
    EXPECT_FALSE(app_->history.loaded());
    ASSERT_TRUE(pump_until([&] { return app_->history.loaded(); }));
    ASSERT_TRUE(settle());

    const std::vector<HistoryEntry> expected = {entry(3, "ba", "sid-3"), entry(2, "hai"),
                                                entry(1, "một")};
    EXPECT_EQ(app_->history.entries(), expected);
    EXPECT_EQ(local::load_history(file().string()).entries, expected);
    EXPECT_TRUE(app_->history_btn->isEnabled());
}

// Until the file has been read, writing would replace a history the program has not seen. An
// unreadable file is kept aside, and what was recorded meanwhile starts the new one.
TEST_F(HistoryFileTest, NothingIsWrittenBeforeTheFileIsReadAndAnUnreadableOneIsKept) {
    app_->history.add(entry(1, "chỉ trong bộ nhớ"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(fs::exists(file()));

    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "{\"format\": 1, \"entries\": [{\"time\": 5";
    app_->history.load_in_background(file().string());
    ASSERT_TRUE(pump_until([&] { return app_->history.loaded(); }));
    ASSERT_TRUE(settle());

    EXPECT_EQ(app_->history.entries(), std::vector<HistoryEntry>{entry(1, "chỉ trong bộ nhớ")});
    EXPECT_EQ(local::load_history(file().string()).entries, app_->history.entries());
    std::vector<std::string> aside;
    for (const auto& f : fs::directory_iterator(file().parent_path()))
        if (f.path() != file())
            aside.push_back(file_bytes(f.path()));
    EXPECT_EQ(aside, std::vector<std::string>{"{\"format\": 1, \"entries\": [{\"time\": 5"});
}

// Every change starts its own write; writes that overtake one another never leave an older
// state on disk.
TEST_F(HistoryFileTest, TheFileEndsAsTheLastChangeLeftTheHistory) {
    app_->history.load_in_background(file().string());
    ASSERT_TRUE(pump_until([&] { return app_->history.loaded(); }));
    for (int n = 0; n < 40; ++n)
        app_->history.add(entry(n, "văn bản " + std::to_string(n) + std::string(20'000, 'x')));
    app_->history.remove(3);
    app_->history.remove(0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(app_->history.entries().size(), 38u);
    EXPECT_EQ(local::load_history(file().string()).entries, app_->history.entries());

    app_->history.clear();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(local::load_history(file().string()).entries.empty());
    EXPECT_FALSE(app_->history_btn->isEnabled());
}

// A file that can't be read (here a folder where the file should be, which shows as root too)
// stays as it is: the run keeps its history in memory, writes nothing, and says so once.
TEST_F(HistoryFileTest, AFileThatCantBeReadIsLeftAloneAndTheRunKeepsItsHistoryInMemory) {
    fs::create_directories(file());
    std::ofstream(file() / "inside") << "kept";
    app_->history.load_in_background(file().string());
    ASSERT_TRUE(pump_until([&] { return app_->history.loaded(); }));
    EXPECT_TRUE(app_->history.memory_only());
    EXPECT_EQ(app_->status_lbl->text().toStdString(),
              "Không đọc được file lịch sử; lịch sử lần này chỉ giữ trong bộ nhớ.");

    app_->history.add(entry(1, "chỉ trong bộ nhớ"));
    app_->history.remove(0);
    app_->history.add(entry(2, "lần này"));
    ASSERT_TRUE(app_->history.wait_for_saves(std::chrono::seconds(30)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(app_->history.entries(), std::vector<HistoryEntry>{entry(2, "lần này")});
    EXPECT_TRUE(app_->history_btn->isEnabled());
    std::vector<std::string> beside;
    for (const auto& f : fs::directory_iterator(file().parent_path()))
        beside.push_back(f.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"history.json"});
    EXPECT_EQ(file_bytes(file() / "inside"), "kept");
}

// The process ends at once after its window: it waits for the saves under way, and once none
// is left the file holds the last change.
TEST_F(HistoryFileTest, WaitingForTheSavesLeavesTheLastChangeOnDisk) {
    EXPECT_TRUE(app_->history.wait_for_saves(std::chrono::milliseconds(0)));  // none started
    app_->history.load_in_background(file().string());
    ASSERT_TRUE(pump_until([&] { return app_->history.loaded(); }));
    for (int n = 0; n < 6; ++n)
        app_->history.add(entry(n, std::string(2'000'000, static_cast<char>('a' + n))));
    app_->history.remove(2);

    ASSERT_TRUE(app_->history.wait_for_saves(std::chrono::seconds(60)));
    EXPECT_EQ(local::load_history(file().string()).entries, app_->history.entries());
}

class HistoryWindowTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        root_->show();
    }

    // Oldest first, as they would have arrived.
    void fill() {
        app_->history.add({1'781'700'000'000, "hóa đơn.pdf",
                           "\n\n# HÓA ĐƠN tháng 12\n\n| Hàng | Giá |\n|---|---|\n| **Táo** | 10 |",
                           "sid-old"});
        app_->history.add({1'781'700'060'000, "snip", "Ghi chú *ngắn*\ndòng hai", ""});
        app_->history.add({1'781'700'120'000, "snip", "- một\n- hai có hóa chất", "sid-new"});
    }

    app::HistoryWindow* open_by_keys() {
        // A window's shortcut reaches it while it is the active window.
        root_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(root_));
        QTest::keyClick(root_, Qt::Key_H, Qt::ControlModifier);
        auto* window = root_->findChild<app::HistoryWindow*>();
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    static std::vector<std::string> rows(const app::HistoryWindow& window) {
        std::vector<std::string> shown;
        const QAbstractItemModel* model = window.list->model();
        for (int r = 0; r < model->rowCount(); ++r)
            shown.push_back(model->index(r, 1).data().toString().toStdString() + " | " +
                            model->index(r, 2).data().toString().toStdString());
        return shown;
    }

    static std::vector<std::string> enabled(const app::HistoryWindow& window) {
        std::vector<std::string> names;
        for (QPushButton* b : {window.copy_markdown_btn, window.copy_plain_btn, window.word_btn,
                               window.remove_btn, window.clear_btn})
            if (b->isEnabled())
                names.push_back(b->text().toStdString());
        return names;
    }

    static void select_row(app::HistoryWindow& window, int row) {
        window.list->setCurrentIndex(window.list->model()->index(row, 0));
    }
};

TEST_F(HistoryWindowTest, TheButtonIsThereWheneverTheHistoryHoldsSomethingLoggedInOrNot) {
    EXPECT_FALSE(app_->history_btn->isEnabled());
    fill();
    EXPECT_TRUE(app_->history_btn->isEnabled());
    EXPECT_TRUE(app_->login_panel_shown());
    app_->history_btn->click();
    auto* window = root_->findChild<app::HistoryWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle().toStdString(), "Lịch sử");
}

TEST_F(HistoryWindowTest, CtrlHListsNewestFirstAndTheSearchFiltersByTheWholeText) {
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    // The first line that holds something, as plain text.
    EXPECT_EQ(rows(*window), (std::vector<std::string>{"snip | - một", "snip | Ghi chú *ngắn*",
                                                       "hóa đơn.pdf | # HÓA ĐƠN tháng 12"}));
    EXPECT_EQ(window->list->model()->index(0, 0).data().toString(),
              QDateTime::fromMSecsSinceEpoch(1'781'700'120'000).toString("dd/MM/yyyy HH:mm"));
    EXPECT_EQ(window->selected(), std::optional<std::size_t>(0));  // the newest, at once
    // A text of megabytes of blank lines: its row is found in its first bytes, once.
    app_->history.add({1'781'700'180'000, "snip", std::string(20'000'000, '\n') + "cuối", ""});
    EXPECT_EQ(rows(*window).front(), "snip | ");
    app_->history.remove(0);

    struct Case {
        const char* typed;
        std::vector<std::string> shown;
        std::vector<std::string> buttons;
    };
    const std::vector<Case> cases = {
        // Any case, and lines beyond the first.
        {"hóa",
         {"snip | - một", "hóa đơn.pdf | # HÓA ĐƠN tháng 12"},
         {"Copy Markdown", "Copy văn bản", "Lưu file Word", "Xóa", "Xóa tất cả"}},
        {"DÒNG HAI",
         {"snip | Ghi chú *ngắn*"},
         {"Copy Markdown", "Copy văn bản", "Xóa", "Xóa tất cả"}},  // no upload, no Word
        {"không có", {}, {"Xóa tất cả"}},
        {"",
         {"snip | - một", "snip | Ghi chú *ngắn*", "hóa đơn.pdf | # HÓA ĐƠN tháng 12"},
         {"Copy Markdown", "Copy văn bản", "Lưu file Word", "Xóa", "Xóa tất cả"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        window->search->setText(QString::fromUtf8(c.typed));  // QTest types ASCII only
        EXPECT_EQ(rows(*window), c.shown);
        EXPECT_EQ(enabled(*window), c.buttons);
    }
}

// A row is made of its text's first bytes only: the list never reads a long text whole.
TEST(HistoryRowTest, TheFirstLineIsFoundInTheTextsFirstBytes) {
    const std::string blank_prefix(app::HISTORY_ROW_PREFIX_BYTES - 1, '\n');
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"empty", "", ""},
        {"blank lines only", "\n \n\t\r\n  ", ""},
        {"after blank lines, trimmed", "\n\n   Dòng đầu  \nDòng hai", "Dòng đầu"},
        {"a long line, cut", std::string(500, 'x'), std::string(199, 'x') + "…"},
        {"just within the first bytes", blank_prefix + "x", "x"},
        {"beyond them", blank_prefix + "\nx", ""},
        {"20 MB of blank lines, then text", std::string(20'000'000, '\n') + "cuối", ""},
        // "ế" is three bytes; the bound falls after its first: no broken character shows.
        {"a character cut at the bound", blank_prefix + "ế", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::history_first_line(c.text).toStdString(), c.shown) << c.name;
}

TEST_F(HistoryWindowTest, CopiesGiveTheMarkdownOrItsPlainText) {
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    select_row(*window, 2);
    window->copy_markdown_btn->click();
    EXPECT_EQ(dialogs_.clipboard(),
              "\n\n# HÓA ĐƠN tháng 12\n\n| Hàng | Giá |\n|---|---|\n| **Táo** | 10 |");
    window->copy_plain_btn->click();
    EXPECT_EQ(dialogs_.clipboard(), "HÓA ĐƠN tháng 12\n\nHàng\tGiá\nTáo\t10");
    EXPECT_EQ(window->status->text().toStdString(), "Đã copy văn bản vào clipboard");
    EXPECT_TRUE(dialogs_.calls().empty()) << "no box over the list";
}

TEST_F(HistoryWindowTest, DeleteTakesTheSelectedEntryAndDeleteAllAsksFirst) {
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    // Under a filter, the row shown is not the entry's place in the history.
    window->search->setText(QStringLiteral("tháng 12"));
    ASSERT_EQ(rows(*window).size(), 1u);
    window->remove_btn->click();
    EXPECT_EQ(app_->history.entries().size(), 2u);
    EXPECT_EQ(app_->history.entries()[1].text, "Ghi chú *ngắn*\ndòng hai");
    window->search->clear();
    EXPECT_EQ(rows(*window).size(), 2u);

    dialogs_.next_question_answer = false;
    window->clear_btn->click();
    EXPECT_EQ(app_->history.entries().size(), 2u);
    dialogs_.next_question_answer = true;
    window->clear_btn->click();
    EXPECT_TRUE(app_->history.entries().empty());
    EXPECT_TRUE(rows(*window).empty());
    EXPECT_TRUE(enabled(*window).empty());
    EXPECT_FALSE(app_->history_btn->isEnabled());
    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              (BoxCall{"question", "Xóa tất cả", "Xóa toàn bộ lịch sử? Không thể hoàn tác."}));
    EXPECT_EQ(dialogs_.box_parents()[0], window);
}

// The window's own export for the entry's upload: the same request, save dialog and
// never-overwrite rule; an upload the service no longer has ends in the export's failure box.
TEST_F(HistoryWindowTest, WordExportOfAnEntryIsTheWindowsExport) {
    QTemporaryDir folder;
    const fs::path existing = fs::path(folder.path().toStdString()) / "mirelo.docx";
    std::ofstream(existing) << "older";
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    ScriptedReply docx;
    docx.body = "PK\x03\x04 again";
    docx.content_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    service().reply("POST", "/dokrav2/export/", docx);
    dialogs_.next_save_file = existing.string();

    select_row(*window, 2);
    window->word_btn->click();
    ASSERT_TRUE(settle());
    const auto exports = service().requests_to("/dokrav2/export/");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].body, "session_id=sid-old");
    EXPECT_EQ(file_bytes(existing), "older");
    EXPECT_EQ(file_bytes(existing.parent_path() / "mirelo(1).docx"), "PK\x03\x04 again");
    EXPECT_EQ(dialogs_.calls().at(0).kind, "save");

    service().reply("POST", "/dokrav2/export/",
                    ScriptedReply::json(R"({"detail": "session not found"})", 404));
    select_row(*window, 0);
    window->word_btn->click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(dialogs_.calls().back(),
              (BoxCall{"error", "Export failed",
                       R"(Export failed 404: {"detail": "session not found"})"}));
    EXPECT_EQ(service().requests_to("/dokrav2/export/").back().body, "session_id=sid-new");
}

// The list shows first lines only: the selected entry's whole text is shown beside it, as the
// service sent it (markup and all, never rendered), to read and select but not to change.
TEST_F(HistoryWindowTest, TheSelectedEntrysWholeTextIsShownAsItCame) {
    fill();
    const std::string tagged = "<b>đậm?</b> &amp;\n\n\tthụt lề  hai dấu cách\n**cuối**";
    app_->history.add({1'781'700'180'000, "snip", tagged, ""});
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->full_text->isReadOnly());
    EXPECT_TRUE(window->full_text->textInteractionFlags() & Qt::TextSelectableByMouse);

    struct Case {
        const char* name;
        std::function<void()> act;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"the newest, selected on opening", [] {}, tagged},
        {"another row", [&] { select_row(*window, 3); },
         "\n\n# HÓA ĐƠN tháng 12\n\n| Hàng | Giá |\n|---|---|\n| **Táo** | 10 |"},
        {"the search leaves one", [&] { window->search->setText(QStringLiteral("dòng hai")); },
         "Ghi chú *ngắn*\ndòng hai"},
        {"the search leaves none", [&] { window->search->setText(QStringLiteral("không có")); },
         ""},
        {"the entry shown is deleted",
         [&] {
             window->search->clear();
             select_row(*window, 0);
             window->remove_btn->click();
         },
         "- một\n- hai có hóa chất"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_EQ(window->full_text->toPlainText().toStdString(), c.shown);
    }
}

// A text view lays out every line it holds: a long text is shown up to a bound, cut at a line's
// end (or a character's, in one endless line), and says that the copies give the rest.
TEST(HistoryShownTextTest, ALongTextIsShownUpToItsBoundAndSaysSo) {
    const std::string more = "\n[… Còn nữa: Copy cho toàn bộ text]";
    const std::string many_lines(app::HISTORY_SHOWN_LINES + 5, '\n');
    const std::string long_line(app::HISTORY_SHOWN_BYTES - 1, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"short, as it is", "# a\n\n\tb  c\n", "# a\n\n\tb  c\n"},
        {"just at the line bound", many_lines.substr(5), many_lines.substr(5)},
        {"beyond the line bound", many_lines, many_lines.substr(5) + more},
        {"beyond the byte bound, at a line's end", "x\n" + long_line, "x\n" + more},
        {"one endless line, not within a letter", long_line + "ộ", long_line + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::history_shown_text(c.text).toStdString(), c.shown);
    }
}

// The history window wears the main window's colours, not the platform's.
TEST_F(HistoryWindowTest, TheWindowHasTheMainWindowsLook) {
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    const QColor main_background = root_->grab().toImage().pixelColor(3, 3);
    EXPECT_EQ(window->grab().toImage().pixelColor(3, 3), main_background);
    EXPECT_NE(main_background, window->palette().color(QPalette::Window));
}

TEST_F(HistoryWindowTest, EveryControlHasAVietnameseAccessibleName) {
    fill();
    app::HistoryWindow* window = open_by_keys();
    ASSERT_NE(window, nullptr);
    const std::vector<std::pair<QWidget*, std::string>> names = {
        {window, "Lịch sử"},
        {window->search, "Tìm kiếm"},
        {window->list, "Danh sách lịch sử"},
        {window->full_text, "Nội dung đầy đủ"},
        {window->copy_markdown_btn, "Copy Markdown"},
        {window->copy_plain_btn, "Copy văn bản"},
        {window->word_btn, "Lưu file Word"},
        {window->remove_btn, "Xóa"},
        {window->clear_btn, "Xóa tất cả"},
        {window->status, "Trạng thái"},
    };
    for (const auto& [widget, name] : names)
        EXPECT_EQ(widget->accessibleName().toStdString(), name)
            << widget->objectName().toStdString();
}

}  // namespace
}  // namespace snip::test
