/*
 * Turns the bytes of a zipped word-processing document into paragraphs that tests can compare. The
 * main XML part is first unpacked whole into memory, then read in one forward pass of start and
 * end tags. The pass carries the current paragraph, the current run's text and its italic flag
 * from tag to tag. On failure ok stays false and error says why, though paragraphs read before an
 * XML error remain in the result.
 */
#include "docx_reader.h"

#include <zip.h>

#include <QXmlStreamReader>
#include <memory>

namespace sandbox::test {
namespace {

// Elements are matched by namespace URI, so the prefix a document picks does not matter.
const QString WORD_NAMESPACE = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The bytes of one member of the zip archive, or an error.
bool unzip_member(const std::string& archive,
                  const char* name,
                  std::string& content,
                  std::string& error) {
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    // The 0 tells libzip not to free the buffer. It still reads from it, so archive must outlive
    // the zip handle.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &zip_error);
    if (!source) {
        error = zip_error_strerror(&zip_error);
        zip_error_fini(&zip_error);
        return false;
    }
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &zip_error);
    if (!zip) {
        error = std::string("not a zip archive: ") + zip_error_strerror(&zip_error);
        // libzip takes over the source only when the open succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        zip_error_fini(&zip_error);
        return false;
    }
    zip_error_fini(&zip_error);
    // zip_discard closes without writing anything back and releases the source too.
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive_closer(zip, zip_discard);
    zip_stat_t stat;
    zip_file_t* file = nullptr;
    if (zip_stat(zip, name, 0, &stat) != 0 || !(file = zip_fopen(zip, name, 0))) {
        error = std::string("no ") + name + " in the archive";
        return false;
    }
    content.resize(stat.size);
    const zip_int64_t read = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    // Covers both a short read and the -1 of a failed one.
    if (read != static_cast<zip_int64_t>(stat.size)) {
        error = std::string("cannot read ") + name;
        return false;
    }
    return true;
}

bool is_word(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri() == WORD_NAMESPACE && xml.name() == QLatin1String(name);
}

}  // namespace

std::string DocxDocument::all_text() const {
    std::string text;
    for (const DocxParagraph& paragraph : paragraphs)
        text += paragraph.text + "\n";
    return text;
}

DocxDocument read_docx(const std::string& bytes) {
    DocxDocument document;
    std::string xml_text;
    if (!unzip_member(bytes, "word/document.xml", xml_text, document.error))
        return document;

    QXmlStreamReader xml(QByteArray::fromStdString(xml_text));
    // Points into the vector, which may move as it grows, so it is set anew after each
    // emplace_back.
    DocxParagraph* paragraph = nullptr;
    bool italic = false;
    std::string run_text;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (is_word(xml, "p")) {
                document.paragraphs.emplace_back();
                paragraph = &document.paragraphs.back();
            } else if (is_word(xml, "hyperlink")) {
                ++document.hyperlinks;
            } else if (paragraph && is_word(xml, "pStyle")) {
                paragraph->style =
                    xml.attributes().value(WORD_NAMESPACE, "val").toString().toStdString();
            } else if (paragraph && is_word(xml, "numPr")) {
                paragraph->list_item = true;
            } else if (is_word(xml, "r")) {
                // Drops any italic flag left by the previous run or by the paragraph mark's own
                // properties.
                italic = false;
                run_text.clear();
            } else if (is_word(xml, "i")) {
                const QString value = xml.attributes().value(WORD_NAMESPACE, "val").toString();
                // The element alone means italic; a val of "0" or "false" turns it off.
                italic = value.isEmpty() || (value != "0" && value != "false");
            } else if (paragraph && (is_word(xml, "br") || is_word(xml, "tab"))) {
                const std::string text = is_word(xml, "br") ? "\n" : "\t";
                run_text += text;
                paragraph->text += text;
            } else if (paragraph && is_word(xml, "t")) {
                // This also consumes the closing tag, so the loop does not see an end element for
                // the text.
                const std::string text = xml.readElementText().toStdString();
                run_text += text;
                paragraph->text += text;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The run's text is complete only at its end tag.
            if (paragraph && is_word(xml, "r") && italic)
                paragraph->italic_runs.push_back(run_text);
            if (is_word(xml, "p"))
                paragraph = nullptr;
        }
    }
    // atEnd() is also true after an error, so leaving the loop does not prove success.
    if (xml.hasError()) {
        document.error =
            "word/document.xml is no well-formed XML: " + xml.errorString().toStdString();
        return document;
    }
    document.ok = true;
    return document;
}

}  // namespace sandbox::test
