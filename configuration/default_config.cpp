/*
 * Builds a new settings tree from compile-time texts on each call, so a caller may change its tree
 * without touching another's. Config lays the stored file over this tree: a member missing from
 * the file takes its value from here. The order of the assignments is the order of members in a
 * newly written file, so moving one changes that file's text. Message texts go in with their
 * {{...}} markers unfilled.
 */
#include "configuration/default_config.h"

#include "brenvik/logo_data_url.h"

#include <string>

namespace brenvik {
namespace {

// In these texts "\u2019" is the right single quotation mark, and the emoji
// are spelled by code point so the source stays ASCII.
constexpr std::string_view INVOICE_MESSAGE =
    "Hi {{PARTY}},\n\nThank you for your purchase!\n\nYou can view and download your invoice here \n\n"
    "If you have any questions, feel free to contact us.\n\nBest regards,\n{{business_name}}";

constexpr std::string_view PURCHASE_ORDER_MESSAGE =
    "Hello {{PARTY}},\n\nWe\u2019ve issued a new purchase order\n\nYou can view the PO document here:\n"
    "Please confirm receipt. Thank you!\n\nRegards,\n{{business_name}}";

// In the date line, U+FE0F follows the calendar character to ask for its emoji form; the two
// belong together.
constexpr std::string_view QUOTATION_MESSAGE =
    "Hi {{PARTY}},\n\nHere is the quotation as requested:\n\n"
    "\U0001F389 Quotation #: {{quotation_number}}\n"
    "\U0001F5D3\uFE0F Date: {{quotation_date}}\n"
    "\U0001F4B0 Total Estimate: {{quotation_amount}}\n\n"
    "View/download the quotation here:\n"
    "\U0001F517 {{quotation_link}}\n\n"
    "Let us know if you have any questions or would like to proceed.\n\nThanks,\n{{business_name}}";

constexpr std::string_view PAYMENT_REMINDER_MESSAGE =
    "Hi {{PARTY}},\n\nJust a friendly reminder that your payment is due:\n\n"
    "\U0001F9FE Invoice #: {{invoice_number}}\n"
    "\U0001F4B0 Amount Due: {{amount_due}}\n"
    "\U0001F4C5 Due Date: {{due_date}}\n\n"
    "You can pay here:\n"
    "\U0001F517 {{payment_link}}\n\n"
    "If you've already made the payment, please ignore this message.\n\nThanks for your business!\n"
    "{{business_name}}";

// Placeholder business: the name and the street address each end in one blank.
constexpr std::string_view COMPANY_NAME = "Brenvik Demo Traders \nAddress :14 Harbour Road, Pune 411001 \n9876543210";

// Gives the templates one shape and member order. The views are copied into strings that the tree
// owns.
Json template_entry(std::string_view name, std::string_view message) {
    Json entry = Json::object();
    entry["template_name"] = std::string(name);
    entry["language"] = "en";
    entry["message"] = std::string(message);
    return entry;
}

}  // namespace

Json default_config_tree() {
    Json whatsapp = Json::object();
    whatsapp["base_url"] = std::string(DEFAULT_BASE_URL);
    whatsapp["api_key"] = "";
    whatsapp["session"] = "";

    Json templates = Json::object();
    templates["invoice"] = template_entry("Invoice Notification", INVOICE_MESSAGE);
    templates["purchase_order"] = template_entry("Purchase Order Notification", PURCHASE_ORDER_MESSAGE);
    templates["quotation"] = template_entry("Quotation Sent", QUOTATION_MESSAGE);
    templates["payment_reminder"] = template_entry("Payment Reminder", PAYMENT_REMINDER_MESSAGE);

    Json contact = Json::object();
    contact["mobile"] = "+919876543210";
    contact["website"] = "www.brenvik.app";
    contact["email"] = "support@brenvik.app";

    Json tree = Json::object();
    tree["whatsapp"] = std::move(whatsapp);
    // The value is a single text, not an array, despite the plural key. Json::object makes the
    // inner pair a key and its value, where a bare pair of texts would become a two-element array.
    tree["directory"] = Json::object({{"watch_directories", std::string(DEFAULT_WATCH_DIRECTORIES)}});
    tree["company_details"] = Json::object({{"name", std::string(COMPANY_NAME)}});
    tree["templates"] = std::move(templates);
    tree["contact_details"] = std::move(contact);
    tree["gui"] = Json::object({{"logo_path", std::string(LOGO_DATA_URL)}});
    return tree;
}

}  // namespace brenvik
