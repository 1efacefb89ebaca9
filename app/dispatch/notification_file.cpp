#include "app/dispatch/notification_file.h"

#include "app/dispatch/windows_1252.h"

#include "platform/regular_file.h"
#include "util/text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>

namespace brenvik {
namespace {

// XML_PARSE_NOENT substitutes internal entities, which the values need; in
// this libxml2 it also lets the parser fetch external entities and external
// parameter entities, and XML_PARSE_NONET does not cover file:// or plain
// paths. The process-wide loader below therefore refuses every outside
// resource, and a parse that asked for one counts as failed. HUGE, DTDLOAD,
// DTDATTR, DTDVALID and XINCLUDE stay off so the parser's own entity
// amplification limits apply and no DTD is read.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Per parse on this thread: the first outside resource the parser asked for.
thread_local std::string* refused_resource = nullptr;

xmlParserInputPtr refuse_external_entity(const char* url, const char* id, xmlParserCtxtPtr) {
    if (refused_resource && refused_resource->empty()) {
        *refused_resource = url ? url : (id ? id : "(unnamed)");
        if (refused_resource->empty()) {
            *refused_resource = "(unnamed)";
        }
    }
    return nullptr;
}

void init_libxml() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Brenvik reads no XML but notification files, so no loader is kept.
        xmlSetExternalEntityLoader(refuse_external_entity);
        register_windows_1252_encoding();
    });
}

// Per parse on this thread: the first error the parser reported. The
// structured handler gets the SAX user data (the context itself), so the
// destination travels beside it.
thread_local std::string* first_error = nullptr;

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string quoted(const char* value) {
    return std::string("\"") + (value ? value : "") + "\"";
}

// What the parser's error means for the person who looks at a notification
// file: libxml2's messages name its own functions ("xmlParseEntityRef: no
// name"). The common faults of an export are said in words, with the fix
// where there is one; any other error keeps the parser's message.
std::string readable_error(const xmlError& error) {
    std::string message = error.message ? error.message : "unknown XML error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    const std::string amp = "write a plain \"&\" as \"&amp;\"";
    switch (error.code) {
        case XML_ERR_NAME_REQUIRED:
            if (starts_with(message, "xmlParseEntityRef")) {
                return "an \"&\" that does not begin an entity; " + amp;
            }
            if (starts_with(message, "StartTag")) {
                return "a \"<\" that does not begin a tag; write a plain \"<\" as \"&lt;\"";
            }
            break;
        case XML_ERR_ENTITYREF_SEMICOL_MISSING:
            return "an \"&\" without the \";\" that would end an entity; " + amp;
        case XML_ERR_UNDECLARED_ENTITY:
        case XML_WAR_UNDECLARED_ENTITY:
            return "the entity \"&" + std::string(error.str1 ? error.str1 : "") + ";\" is not defined; " + amp;
        case XML_ERR_TAG_NAME_MISMATCH:
            if (error.str1 && error.str2) {
                return "the element <" + std::string(error.str1) + "> opened on line " + std::to_string(error.int1) +
                       " is closed by </" + error.str2 + ">";
            }
            break;
        case XML_ERR_TAG_NOT_FINISHED:
            if (error.str1) {
                return "the file ends before the element <" + std::string(error.str1) + "> opened on line " +
                       std::to_string(error.int1) + " is closed (it may be cut short)";
            }
            break;
        case XML_ERR_GT_REQUIRED:
            return error.str1 ? "the tag <" + std::string(error.str1) + " has no closing \">\""
                              : std::string("a tag has no closing \">\"");
        case XML_ERR_DOCUMENT_END:
            return "more follows after the end of the root element";
        case XML_ERR_DOCUMENT_EMPTY:
            return "no XML element found (the file is empty or holds plain text)";
        case XML_ERR_INVALID_CHAR:
            if (starts_with(message, "Input is not proper UTF-8")) {
                return "bytes that are not UTF-8; a file in another encoding must name it in its XML declaration, "
                       "such as <?xml version=\"1.0\" encoding=\"windows-1252\"?>";
            }
            if (starts_with(message, "PCDATA invalid Char value")) {
                return "a control character (code " + std::to_string(error.int1) + ") that XML does not allow";
            }
            break;
        case XML_ERR_UNSUPPORTED_ENCODING:
            return "the encoding " + quoted(error.str1) + " that the XML declaration names is not supported";
        case XML_ERR_LT_IN_ATTRIBUTE:
            return "a \"<\" inside an attribute value; write it as \"&lt;\"";
        case XML_ERR_ATTRIBUTE_NOT_STARTED:
            return "an attribute value without quotes";
        case XML_ERR_ATTRIBUTE_REDEFINED:
            return "the attribute " + quoted(error.str1) + " appears twice in one tag";
        case XML_ERR_COMMENT_NOT_FINISHED:
            return "a comment that is never closed with \"-->\"";
        default:
            break;
    }
    return message;
}

void collect_error(void*, xmlErrorPtr error) {
    if (!first_error || !error || error->level < XML_ERR_ERROR || !first_error->empty()) {
        return;
    }
    // The parser quotes the document by bytes and may cut a character in two.
    *first_error = "line " + std::to_string(error->line) + ": " + text::decode_utf8_lossy(readable_error(*error));
}

struct CtxtDeleter {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Appends the element's own character content up to its first child element.
std::string own_text(const xmlNode* element) {
    std::string text;
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            break;
        }
        // With entity substitution, references arrive as text nodes; an
        // entity reference node left over names an entity with no content.
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    return text;
}

const xmlNode* find_below(const xmlNode* parent, std::string_view name) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (!child->ns && reinterpret_cast<const char*>(child->name) == name) {
            return child;
        }
        if (const xmlNode* found = find_below(child, name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

void NotificationFile::DocDeleter::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

NotificationFile::NotificationFile(std::unique_ptr<_xmlDoc, DocDeleter> doc) : doc_(std::move(doc)) {}
NotificationFile::NotificationFile(NotificationFile&&) noexcept = default;
NotificationFile& NotificationFile::operator=(NotificationFile&&) noexcept = default;
NotificationFile::~NotificationFile() = default;

NotificationFile NotificationFile::parse(std::string_view bytes) {
    init_libxml();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw XmlDocumentError("XML file too large");
    }
    std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        throw std::bad_alloc();
    }
    ctxt->sax->serror = collect_error;
    std::string error;
    std::string refused;
    first_error = &error;
    refused_resource = &refused;
    xmlDocPtr raw =
        xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kParseOptions);
    refused_resource = nullptr;
    first_error = nullptr;
    std::unique_ptr<_xmlDoc, DocDeleter> doc(raw);
    if (!refused.empty()) {
        throw XmlDocumentError("XML file refers to an outside resource, which is never loaded: " +
                               text::decode_utf8_lossy(refused));
    }
    if (!doc || !ctxt->wellFormed) {
        std::string what = error;
        if (what.empty()) {
            const xmlError* last = xmlCtxtGetLastError(ctxt.get());
            what = last && last->message ? text::decode_utf8_lossy(readable_error(*last)) : "not well-formed";
        }
        throw XmlDocumentError("XML file is not well-formed (" + what + ")");
    }
    if (!xmlDocGetRootElement(doc.get())) {
        throw XmlDocumentError("XML file has no root element");
    }
    return NotificationFile(std::move(doc));
}

NotificationFile NotificationFile::read(const std::filesystem::path& path) {
    return parse(read_bytes(path));
}

std::string NotificationFile::read_bytes(const std::filesystem::path& path) {
    try {
        return platform::read_regular_file(path, MAX_NOTIFICATION_FILE_SIZE);
    } catch (const std::system_error& e) {
        // The handler's line already names the file; the reason is what counts.
        if (e.code() == std::errc::file_too_large) {
            throw std::system_error(e.code(), "Cannot read XML file of more than " +
                                                  std::to_string(MAX_NOTIFICATION_FILE_SIZE / (1024 * 1024)) + " MiB");
        }
        throw std::system_error(e.code(), "Cannot read XML file");
    }
}

std::optional<std::string> NotificationFile::element_text(std::string_view name) const {
    const xmlNode* root = xmlDocGetRootElement(doc_.get());
    const xmlNode* found = root ? find_below(root, name) : nullptr;
    if (!found) {
        return std::nullopt;
    }
    return own_text(found);
}

}  // namespace brenvik
