// The gateway simulator, run as its own process and spoken to over HTTP.
#include "sim_process.h"

#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QImage>

// Has to stand before the ZXing header: it makes text() return a UTF-8 std::string, which
// decode_qr() returns as it is.
#define ZX_USE_UTF8 1
#include <ReadBarcode.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

// Checks that an answer arrived, is JSON and says so in its Content-Type, then returns it parsed.
// Failures are recorded without ending the test, and a missing answer gives a null value. Parsing
// runs with exceptions off, so a bad body becomes a discarded value and is reported with its text.
// The type is searched for rather than compared, which leaves room for a charset after it.
SimJson body_of(const httplib::Result& res) {
    if (!res) {
        ADD_FAILURE() << "no answer";
        return SimJson();
    }
    auto json = SimJson::parse(res->body, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << "not JSON: " << res->body;
    EXPECT_NE(res->get_header_value("Content-Type").find("application/json"), std::string::npos);
    return json;
}

// Returns the text of the QR code in a PNG, or an empty string when the data is no image or holds
// no readable code. Callers therefore compare the text with an expected beginning, which an empty
// string fails.
std::string decode_qr(const std::string& png) {
    const QImage image = QImage::fromData(QByteArray(png.data(), qsizetype(png.size())), "PNG")
                             .convertToFormat(QImage::Format_Grayscale8);
    if (image.isNull()) {
        return "";
    }
    // The view borrows the pixels, so `image` must live until the read is done. Lum means one byte
    // per pixel, matching Grayscale8. The row length is passed separately because QImage pads rows
    // to a multiple of four bytes: a row 33 pixels wide takes 36 bytes.
    ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                          int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : "";
}

// Gives each test its own scratch folder and simulator process. A test calls start() before any of
// the helpers, which use sim_ without checking it. Members are destroyed in reverse order, so the
// simulator goes before the folder it was started in.
class GatewaySim : public ::testing::Test {
protected:
    // A second call builds the new simulator before the old one is released, so a test that starts
    // several in a row stops each one itself.
    SimProcess& start(std::vector<std::string> args = {}) {
        sim_ = std::make_unique<SimProcess>(dir_.path(), std::move(args));
        return *sim_;
    }

    httplib::Result get(const std::string& path) { return sim_->client().Get(path); }
    // A null body is sent as the four characters "null", not as an empty body. The restart calls
    // below are made that way.
    httplib::Result post(const std::string& path, const SimJson& body) {
        return sim_->client().Post(path, body.dump(), "application/json");
    }
    // Folds every outcome into one string, so a failed comparison shows what happened: the
    // session's status, "HTTP 404" for a refusal, or "no answer". The name goes into the path as
    // given, so the caller has to percent-encode it.
    std::string status_of(const std::string& encoded_name) {
        const auto res = get("/sessions/" + encoded_name);
        if (!res || res->status != 200) {
            return res ? "HTTP " + std::to_string(res->status) : "no answer";
        }
        return SimJson::parse(res->body)["status"].get<std::string>();
    }

    TempDir dir_;
    std::unique_ptr<SimProcess> sim_;
};

// A complete sendText body that is accepted for a working session. reply_to is null but present,
// because leaving the member out is refused.
SimJson text_body(const std::string& session = "shop") {
    return SimJson{{"chatId", "919876543210@c.us"},   {"reply_to", nullptr}, {"text", "Hello"}, {"linkPreview", true},
                   {"linkPreviewHighQuality", false}, {"session", session}};
}

// A complete sendFile body for the session "shop". The base64 part has twelve characters, a
// multiple of four, which the cut-short case below breaks by dropping one.
SimJson file_body(const std::string& url = "data:application/pdf;base64,JVBERi0xLjQK") {
    return SimJson{{"chatId", "919876543210@c.us"},
                   {"file", {{"mimetype", "application/pdf"}, {"filename", "INV-17.pdf"}, {"url", url}}},
                   {"caption", "Your invoice"},
                   {"session", "shop"}};
}

// --- API key -------------------------------------------------------------

TEST_F(GatewaySim, every_gateway_call_needs_the_api_key) {
    // The session waits for a scan, so the QR request in the list would succeed with the right
    // key.
    start({"--session", "shop=SCAN_QR_CODE"});
    struct Call {
        std::string method, path;
        SimJson body;
    };
    // The known paths get well-formed requests, so the key is what gets them refused. The last
    // path does not exist and must still answer 401 rather than 404, which shows that the key is
    // checked before the path is looked up.
    const std::vector<Call> calls = {
        {"GET", "/sessions/shop", nullptr},
        {"GET", "/shop/auth/qr?format=image", nullptr},
        {"POST", "/sessions/start", SimJson{{"name", "other"}, {"config", {{"debug", false}}}}},
        {"POST", "/sessions/shop/restart", nullptr},
        {"POST", "/sessions/logout", SimJson{{"name", "shop"}}},
        {"POST", "/sendText", text_body()},
        {"POST", "/sendFile", file_body()},
        {"GET", "/no/such/path", nullptr},
    };
    for (const auto& call : calls) {
        for (const std::string key : {"", "wrong-key"}) {
            SCOPED_TRACE(call.method + " " + call.path + " with key '" + key + "'");
            // This client is used so that the request carries just the key header added here, or
            // none at all for the empty key.
            auto client = sim_->client(false);
            httplib::Headers headers;
            if (!key.empty()) {
                headers.emplace("X-Api-Key", key);
            }
            // A null body becomes an empty one here, unlike in the fixture's post().
            const auto res =
                call.method == "GET"
                    ? client.Get(call.path, headers)
                    : client.Post(call.path, headers, call.body.is_null() ? "" : call.body.dump(), "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401);
            EXPECT_TRUE(body_of(res).contains("error"));
        }
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(sim_->session_status("shop"), "SCAN_QR_CODE");
    // A start call for "other" was among the refused ones, so a session by that name would mean it
    // had been carried out.
    EXPECT_EQ(sim_->session_status("other"), "ABSENT");
    EXPECT_TRUE(sim_->messages().empty());
    // The key is not kept in the request log.
    for (const auto& entry : sim_->requests()) {
        // Refused calls do appear in the request log, marked as having no valid key. The search
        // runs over the dumped headers, so it would find the key under any header name.
        EXPECT_FALSE(entry["api_key_ok"].get<bool>());
        EXPECT_EQ(entry["headers"].dump().find("wrong-key"), std::string::npos);
    }
}

// --- Sessions ------------------------------------------------------------

TEST_F(GatewaySim, started_session_waits_for_a_scan_and_pairs_on_the_simulator_call) {
    // The start-up time has to be long enough for the checks made during STARTING, and short
    // enough for the five-second wait that follows.
    start({"--starting-ms", "150"});
    const auto unknown = get("/sessions/shop");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_TRUE(body_of(unknown).contains("error"));

    const auto started = post("/sessions/start", SimJson{{"name", "shop"}, {"config", {{"debug", false}}}});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 201);
    EXPECT_EQ(body_of(started)["status"], "STARTING");
    EXPECT_EQ(status_of("shop"), "STARTING");
    // There is no code to scan before start-up is over, so the QR call is refused with 422 and not
    // with 404: the session exists.
    EXPECT_EQ(get("/shop/auth/qr?format=image")->status, 422);

    ASSERT_TRUE(eventually([&] { return status_of("shop") == "SCAN_QR_CODE"; }, 5s));
    const auto first = get("/shop/auth/qr?format=image");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
    // The code's text begins with the session name, so a code for another session would be
    // noticed. The rest differs between fetches, so only the beginning is compared.
    const std::string first_text = decode_qr(first->body);
    EXPECT_EQ(first_text.rfind("brenvik-sim:shop:", 0), 0u) << first_text;
    // Every fetch is a fresh code, as a gateway rotates it.
    EXPECT_NE(decode_qr(get("/shop/auth/qr?format=image")->body), first_text);

    // Calls under /_sim control the simulator itself, and pairing through them stands for a phone
    // scanning the code.
    auto sim_client = sim_->client(false);
    const auto paired = sim_client.Post("/_sim/pair/shop", "", "application/json");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->status, 200);
    const auto working = get("/sessions/shop");
    EXPECT_EQ(body_of(working)["status"], "WORKING");
    EXPECT_EQ(body_of(working)["name"], "shop");

    // Once paired, the session has nothing left to scan. The refusal names the current status, so
    // a caller can tell this from a session that is still starting.
    const auto no_qr = get("/shop/auth/qr?format=image");
    ASSERT_TRUE(no_qr);
    EXPECT_EQ(no_qr->status, 422);
    EXPECT_EQ(body_of(no_qr)["status"], "WORKING");

    // Starting a session that already works is refused, and so is pairing it twice. A failed
    // session, by contrast, may be started again, as a later test shows.
    const auto again = post("/sessions/start", SimJson{{"name", "shop"}, {"config", {{"debug", false}}}});
    EXPECT_EQ(again->status, 422);
    EXPECT_EQ(sim_client.Post("/_sim/pair/shop", "", "application/json")->status, 422);
}

// The session goes from WORKING through STARTING back to WORKING without a scan, so a restart
// keeps the pairing. Logout removes the session altogether: its status, a second logout and a
// restart then all answer 404.
TEST_F(GatewaySim, restart_keeps_a_paired_session_and_logout_removes_it) {
    start({"--session", "shop=WORKING", "--starting-ms", "100"});
    const auto restarted = post("/sessions/shop/restart", nullptr);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->status, 201);
    EXPECT_EQ(body_of(restarted)["status"], "STARTING");
    ASSERT_TRUE(eventually([&] { return status_of("shop") == "WORKING"; }, 5s));

    const auto out = post("/sessions/logout", SimJson{{"name", "shop"}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 201);
    EXPECT_EQ(body_of(out)["name"], "shop");
    EXPECT_EQ(status_of("shop"), "HTTP 404");
    EXPECT_EQ(post("/sessions/logout", SimJson{{"name", "shop"}})->status, 404);
    EXPECT_EQ(post("/sessions/shop/restart", nullptr)->status, 404);
}

// Being paired before does not help a failed session: after the new start it asks for a scan,
// where a restart of a working one would return to WORKING. With a start-up time of 0 the next
// status call already finds it past STARTING.
TEST_F(GatewaySim, failed_session_starts_again_into_a_new_pairing) {
    start({"--session", "shop=WORKING", "--starting-ms", "0"});
    sim_->set_state("shop", "FAILED");
    EXPECT_EQ(status_of("shop"), "FAILED");
    EXPECT_EQ(get("/shop/auth/qr?format=image")->status, 422);
    EXPECT_EQ(post("/sessions/start", SimJson{{"name", "shop"}, {"config", {{"debug", false}}}})->status, 201);
    EXPECT_EQ(status_of("shop"), "SCAN_QR_CODE");
}

// With the count at 2, the first fetch leaves the session waiting. The second still answers the
// code with 200 and pairs the session, so the status changes only after that fetch.
TEST_F(GatewaySim, pairing_follows_the_qr_fetch_count) {
    start({"--session", "shop=SCAN_QR_CODE", "--pair-after-qr", "2"});
    EXPECT_EQ(get("/shop/auth/qr?format=image")->status, 200);
    EXPECT_EQ(status_of("shop"), "SCAN_QR_CODE");
    EXPECT_EQ(get("/shop/auth/qr?format=image")->status, 200);
    EXPECT_EQ(status_of("shop"), "WORKING");
}

TEST_F(GatewaySim, pairing_follows_the_delay) {
    start({"--starting-ms", "0", "--pair-after-ms", "300"});
    post("/sessions/start", SimJson{{"name", "shop"}, {"config", {{"debug", false}}}});
    // This check has to run within the 300 ms before pairing. Start-up takes no time here, so the
    // delay is spent waiting for the scan.
    EXPECT_EQ(status_of("shop"), "SCAN_QR_CODE");
    ASSERT_TRUE(eventually([&] { return status_of("shop") == "WORKING"; }, 5s));
}

TEST_F(GatewaySim, percent_encoded_session_names_are_decoded) {
    // Each name tests a different part of the decoding: a space, a slash that must not split the
    // path, a letter of two UTF-8 bytes, and a percent sign that is itself the escape character.
    // "a/b" travels as a%2Fb, so the path has to be divided before its parts are decoded.
    const std::vector<std::string> names = {"shop floor", "a/b", "m\xc3\xbcller", "50%"};
    std::vector<std::string> args = {"--starting-ms", "0"};
    for (const auto& name : names) {
        args.insert(args.end(), {"--session", name + "=SCAN_QR_CODE"});
    }
    start(args);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string encoded = percent_encode(name);
        const auto status = get("/sessions/" + encoded);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->status, 200);
        EXPECT_EQ(body_of(status)["name"], name);
        const auto qr = get("/" + encoded + "/auth/qr?format=image");
        ASSERT_TRUE(qr);
        EXPECT_EQ(qr->status, 200);
        EXPECT_EQ(decode_qr(qr->body).rfind("brenvik-sim:" + name + ":", 0), 0u);
        EXPECT_EQ(post("/sessions/" + encoded + "/restart", nullptr)->status, 201);
    }
    // An escape needs two hexadecimal digits. "%zz" has none and "%4" ends after one; both are
    // refused with 400 instead of being looked up as session names.
    EXPECT_EQ(get("/sessions/bad%zzname")->status, 400);
    EXPECT_EQ(get("/sessions/cut%4")->status, 400);
}

// The three codes separate three mistakes: 405 for a known path with the wrong method, 404 for a
// path that does not exist, and 400 for a known call with an unusable query or body.
TEST_F(GatewaySim, unknown_paths_and_methods_answer_json_errors) {
    start({"--session", "shop"});
    const auto wrong_method = sim_->client().Post("/sessions/shop", "", "application/json");
    ASSERT_TRUE(wrong_method);
    EXPECT_EQ(wrong_method->status, 405);
    EXPECT_TRUE(body_of(wrong_method).contains("error"));
    EXPECT_EQ(get("/sendText")->status, 405);
    EXPECT_EQ(get("/sessions/shop/extra")->status, 404);
    // A session given without a state is WORKING, which alone would earn a 422 here. The answer is
    // 400, so the format is judged before the session's state.
    EXPECT_EQ(get("/shop/auth/qr?format=raw")->status, 400);
    EXPECT_EQ(post("/sessions/start", SimJson{{"config", {{"debug", false}}}})->status, 400);
    EXPECT_EQ(post("/sessions/start", SimJson{{"name", 5}})->status, 400);
    EXPECT_EQ(post("/sessions/logout", SimJson::array())->status, 400);
}

// --- Messages ------------------------------------------------------------

TEST_F(GatewaySim, send_bodies_are_validated_and_only_accepted_ones_recorded) {
    // The idle session exists but is not paired, so the cases can tell "not ready" from "unknown";
    // both are refused with 422.
    start({"--session", "shop=WORKING", "--session", "idle=SCAN_QR_CODE"});
    using Change = std::function<void(SimJson&)>;
    // One request: `change` alters a valid body in a single respect, so the expected status can be
    // put down to that change alone.
    struct Case {
        std::string name;
        std::string endpoint;
        Change change;
        int expected;
    };
    // The helpers return functions that run long after the helper has finished, so they capture
    // their arguments by value.
    const auto set = [](const std::string& key, SimJson value) { return [key, value](SimJson& b) { b[key] = value; }; };
    const auto drop = [](const std::string& key) { return [key](SimJson& b) { b.erase(key); }; };
    const auto set_url = [](const std::string& url) { return [url](SimJson& b) { b["file"]["url"] = url; }; };
    const std::vector<Case> cases = {
        {"valid text", "/sendText", [](SimJson&) {}, 201},
        {"reply_to as a message id", "/sendText", set("reply_to", "true_x"), 201},
        {"extra member", "/sendText", set("mentions", SimJson::array()), 201},
        {"text missing", "/sendText", drop("text"), 400},
        {"reply_to missing", "/sendText", drop("reply_to"), 400},
        {"session missing", "/sendText", drop("session"), 400},
        {"text a number", "/sendText", set("text", 5), 400},
        {"linkPreview a string", "/sendText", set("linkPreview", "true"), 400},
        {"linkPreviewHighQuality null", "/sendText", set("linkPreviewHighQuality", nullptr), 400},
        {"reply_to false", "/sendText", set("reply_to", false), 400},
        {"chatId a number", "/sendText", set("chatId", 919876543210LL), 400},
        {"chatId eleven digits", "/sendText", set("chatId", "91987654321@c.us"), 422},
        {"chatId thirteen digits", "/sendText", set("chatId", "9198765432101@c.us"), 422},
        {"chatId not beginning 91", "/sendText", set("chatId", "929876543210@c.us"), 422},
        {"chatId without suffix", "/sendText", set("chatId", "919876543210"), 422},
        {"chatId of a group", "/sendText", set("chatId", "919876543210@g.us"), 422},
        {"chatId with a plus", "/sendText", set("chatId", "+919876543210@c.us"), 422},
        {"chatId with Devanagari digits", "/sendText",
         set("chatId",
             "91\xe0\xa5\xa7\xe0\xa5\xa8\xe0\xa5\xa9\xe0\xa5\xaa\xe0\xa5\xab\xe0\xa5\xac\xe0\xa5\xad\xe0\xa5\xae"
             "\xe0\xa5\xaf\xe0\xa5\xa6@c.us"),
         422},
        {"session waiting for a scan", "/sendText", set("session", "idle"), 422},
        {"unknown session", "/sendText", set("session", "nobody"), 422},
        {"valid file", "/sendFile", [](SimJson&) {}, 201},
        {"empty document", "/sendFile", set_url("data:application/pdf;base64,"), 201},
        {"file missing", "/sendFile", drop("file"), 400},
        {"caption missing", "/sendFile", drop("caption"), 400},
        {"file a string", "/sendFile", set("file", "x"), 400},
        {"file without url", "/sendFile", [](SimJson& b) { b["file"].erase("url"); }, 400},
        {"file without filename", "/sendFile", [](SimJson& b) { b["file"].erase("filename"); }, 400},
        {"mimetype a number", "/sendFile", [](SimJson& b) { b["file"]["mimetype"] = 1; }, 400},
        {"url not a data URL", "/sendFile", set_url("https://example.invalid/a.pdf"), 422},
        {"url not base64", "/sendFile", set_url("data:application/pdf,JVBERi0xLjQK"), 422},
        {"url without MIME type", "/sendFile", set_url("data:;base64,JVBERi0xLjQK"), 422},
        {"base64 with a bad character", "/sendFile", set_url("data:application/pdf;base64,JVBE*i0xLjQK"), 422},
        {"base64 cut short", "/sendFile", set_url("data:application/pdf;base64,JVBERi0xLjQ"), 422},
        {"base64 with a line break", "/sendFile", set_url("data:application/pdf;base64,JVBE\nRi0xLjQK"), 422},
        {"base64 padding inside", "/sendFile", set_url("data:application/pdf;base64,JV==Ri0xLjQK"), 422},
        {"file to a bad chatId", "/sendFile", set("chatId", "91987654321@c.us"), 422},
    };
    std::vector<std::string> accepted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case, so one case's change cannot carry over to the next.
        SimJson body = c.endpoint == "/sendText" ? text_body() : file_body();
        c.change(body);
        const auto res = post(c.endpoint, body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.expected) << res->body;
        const auto answer = body_of(res);
        if (c.expected == 201) {
            ASSERT_TRUE(answer.contains("id"));
            // Five cases are accepted, so five ids are collected. They are matched by position
            // with the recorded messages below, which checks the order of recording as well.
            accepted.push_back(answer["id"].get<std::string>());
        } else {
            EXPECT_TRUE(answer.contains("error"));
        }
    }
    // Bodies that are not JSON objects, or not sent as JSON.
    auto client = sim_->client();
    EXPECT_EQ(client.Post("/sendText", "{not json", "application/json")->status, 400);
    EXPECT_EQ(client.Post("/sendText", "[]", "application/json")->status, 400);
    // The body itself is valid, so the refusal comes from the content type alone.
    EXPECT_EQ(client.Post("/sendText", text_body().dump(), "text/plain")->status, 400);

    const auto recorded = sim_->messages();
    // Equal sizes show that no refused request was recorded, including the three sent after the
    // table.
    ASSERT_EQ(recorded.size(), accepted.size());
    std::ifstream file(sim_->messages_file());
    std::string line;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        EXPECT_EQ(recorded[i]["id"], accepted[i]);
        // The messages file holds one JSON object per line, in the same order as the messages read
        // from the simulator. The final getline has to fail, or the file would hold more than was
        // accepted.
        ASSERT_TRUE(std::getline(file, line));
        EXPECT_EQ(SimJson::parse(line), recorded[i]);
    }
    EXPECT_FALSE(std::getline(file, line));
}

TEST_F(GatewaySim, recorded_message_keeps_the_body_as_sent_and_describes_the_document) {
    start({"--session", "shop=WORKING"});
    // Bytes above 0x7F and line breaks are included, so handling the document as plain text
    // somewhere on the way would change its size or hash.
    const std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
    const QByteArray bytes(pdf.data(), qsizetype(pdf.size()));
    const std::string url = "data:application/pdf;base64," + bytes.toBase64().toStdString();
    const SimJson sent = file_body(url);
    const SimJson text = text_body();
    // The order of these two calls matters: the file message is expected at index 0 and the text
    // at index 1.
    ASSERT_EQ(post("/sendFile", sent)->status, 201);
    ASSERT_EQ(post("/sendText", text)->status, 201);

    const auto recorded = sim_->messages();
    ASSERT_EQ(recorded.size(), 2u);
    const auto& file_message = recorded[0];
    EXPECT_EQ(file_message["endpoint"], "sendFile");
    EXPECT_EQ(file_message["chatId"], "919876543210@c.us");
    EXPECT_EQ(file_message["session"], "shop");
    // For a file the caption is recorded as the message's text, so both kinds of message can be
    // read through the same member.
    EXPECT_EQ(file_message["text"], "Your invoice");
    EXPECT_EQ(file_message["filename"], "INV-17.pdf");
    // Member order included: the record is the body as it arrived.
    EXPECT_EQ(file_message["body"].dump(), sent.dump());
    EXPECT_EQ(file_message["attachment"]["mimetype"], "application/pdf");
    // The size is that of the decoded document, not of its longer base64 form.
    EXPECT_EQ(file_message["attachment"]["size"], pdf.size());
    EXPECT_EQ(file_message["attachment"]["sha256"],
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(file_message["attachment"]["starts_with"], "%PDF-1.4");
    EXPECT_EQ(recorded[1]["endpoint"], "sendText");
    EXPECT_EQ(recorded[1]["text"], "Hello");
    EXPECT_EQ(recorded[1]["body"].dump(), text.dump());
    // A text message has no attachment member at all, rather than an empty one.
    EXPECT_FALSE(recorded[1].contains("attachment"));
}

// --- Faults --------------------------------------------------------------

TEST_F(GatewaySim, status_fault_answers_its_endpoint_for_the_given_number_of_calls) {
    start({"--session", "shop=SCAN_QR_CODE", "--session", "other=WORKING"});
    // A fault is used up only by calls that match both its endpoint and its session. The first
    // status call for "shop" takes one of the two, the calls for "other" and for the QR code take
    // none, the next status call takes the second, and the one after that gets the real answer.
    sim_->add_fault({{"endpoint", "status"}, {"session", "shop"}, {"status", 503}, {"times", 2}});
    const auto first = get("/sessions/shop");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 503);
    EXPECT_TRUE(body_of(first).contains("error"));
    EXPECT_EQ(status_of("other"), "WORKING");                   // another session
    EXPECT_EQ(get("/shop/auth/qr?format=image")->status, 200);  // another endpoint
    EXPECT_EQ(get("/sessions/shop")->status, 503);
    EXPECT_EQ(get("/sessions/shop")->status, 200);  // used up
    // The log entry of a call answered by a fault says so, which tells a planned failure from a
    // real one.
    EXPECT_TRUE(sim_->requests()[0].contains("fault"));
}

TEST_F(GatewaySim, fault_can_answer_any_body_and_content_type) {
    start({"--session", "shop=SCAN_QR_CODE"});
    // No content type is given, so the body goes out as application/json. With status 200 and JSON
    // in place of a picture, this is an answer that looks successful but is not the expected
    // image.
    sim_->add_fault({{"endpoint", "qr"}, {"status", 200}, {"body", "{\"qr\":\"not an image\"}"}});
    const auto res = get("/shop/auth/qr?format=image");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, "{\"qr\":\"not an image\"}");
    sim_->clear_faults();
    sim_->add_fault({{"endpoint", "sendText"}, {"status", 200}, {"body", "queued"}, {"content_type", "text/plain"}});
    const auto plain = post("/sendText", text_body());
    EXPECT_EQ(plain->body, "queued");
    EXPECT_EQ(plain->get_header_value("Content-Type"), "text/plain");
    // The fault answered 200, yet nothing was recorded: a fault with a status replaces the work of
    // the call, unlike one that only delays or drops the answer.
    EXPECT_TRUE(sim_->messages().empty());  // an answered fault does not deliver
}

TEST_F(GatewaySim, delayed_answer_still_does_its_work) {
    start({"--session", "shop=WORKING"});
    // Without a status the fault changes only the timing. The call is then handled as usual,
    // answers 201 and records its message.
    sim_->add_fault({{"endpoint", "sendText"}, {"delay_ms", 400}});
    const auto before = std::chrono::steady_clock::now();
    const auto res = post("/sendText", text_body());
    ASSERT_TRUE(res);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 400ms);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(sim_->messages().size(), 1u);
}

TEST_F(GatewaySim, stalled_answer_holds_until_the_fault_is_cleared) {
    start({"--session", "shop=WORKING"});
    // The fault has no `times`, so it also holds the second call below and lasts until it is
    // cleared.
    sim_->add_fault({{"endpoint", "status"}, {"stall", true}});
    auto impatient = sim_->client();
    // The short time-out makes this client give up while the simulator is still holding its
    // answer. The error is Read and not Connection, because the request did get through.
    impatient.set_read_timeout(std::chrono::milliseconds(300));
    const auto res = impatient.Get("/sessions/shop");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);
    // A call is logged when it arrives, not when it is answered. That lets a test see a held call,
    // whose status is 0 until then.
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(sim_->requests()[0]["status"], 0);  // still held

    // The call blocks until the fault is cleared, so it needs a thread of its own, with a client
    // of its own.
    std::thread held([&] {
        const auto late = sim_->client().Get("/sessions/shop");
        ASSERT_TRUE(late);
        EXPECT_EQ(late->status, 200);
    });
    // The second call must be in the log before the fault is cleared. Cleared earlier, the fault
    // would not touch that call and the test would prove nothing about releasing it.
    ASSERT_TRUE(eventually([&] { return sim_->requests().size() == 2; }, 5s));
    sim_->clear_faults();
    held.join();
    EXPECT_EQ(status_of("shop"), "WORKING");
}

TEST_F(GatewaySim, dropped_answer_breaks_off_mid_body) {
    start({"--session", "shop=WORKING"});
    // The drop concerns only the answer. For the client this looks like a failed send although the
    // message was delivered, which is the case where sending again would deliver it twice.
    sim_->add_fault({{"endpoint", "sendText"}, {"drop", true}, {"times", 1}});
    httplib::Client raw("127.0.0.1", sim_->port());
    const auto res = raw.Post("/sendText", {{"X-Api-Key", SIM_API_KEY}}, text_body().dump(), "application/json");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);
    // The message itself was taken; only its answer was cut.
    EXPECT_EQ(sim_->messages().size(), 1u);
    // The single use is spent, so the next call gets its full answer.
    EXPECT_EQ(post("/sendText", text_body())->status, 201);
}

TEST_F(GatewaySim, faults_from_the_command_line_apply_from_the_start) {
    // The endpoint "any" matches the status call, and one use is allowed: the first call answers
    // 500, the second the real 200.
    start({"--session", "shop=WORKING", "--fault", R"({"endpoint":"any","status":500,"times":1})"});
    EXPECT_EQ(get("/sessions/shop")->status, 500);
    EXPECT_EQ(get("/sessions/shop")->status, 200);
}

TEST_F(GatewaySim, malformed_fault_is_refused) {
    start();
    auto client = sim_->client(false);
    // Each text has one thing wrong: an unknown endpoint, a value out of range or of the wrong
    // type, a use count of zero, an unknown member, an array instead of an object, or no JSON at
    // all.
    for (const std::string fault : {R"({"endpoint":"nowhere"})", R"({"status":42})", R"({"delay_ms":-1})",
                                    R"({"stall":"yes"})", R"({"times":0})", R"({"colour":"red"})", "[]", "not json"}) {
        SCOPED_TRACE(fault);
        const auto res = client.Post("/_sim/fault", fault, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
    // Refusing is not enough: the list of faults must still be empty, so no part of a malformed
    // fault was stored.
    EXPECT_TRUE(SimJson::parse(client.Get("/_sim/fault")->body).empty());
}

TEST_F(GatewaySim, request_log_shows_each_call_with_its_body) {
    start({"--starting-ms", "0"});
    post("/sessions/start", SimJson{{"name", "shop"}, {"config", {{"debug", false}}}});
    get("/sessions/shop");
    // Reading the log does not add to it: the size is still two, the calls made to the gateway
    // itself.
    const auto requests = sim_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["target"], "/sessions/start");
    EXPECT_EQ(requests[0]["status"], 201);
    // Compared as text, so the order of the members counts too.
    EXPECT_EQ(requests[0]["body"].dump(), R"({"name":"shop","config":{"debug":false}})");
    EXPECT_TRUE(requests[0]["api_key_ok"].get<bool>());
    EXPECT_EQ(requests[1]["target"], "/sessions/shop");
    EXPECT_EQ(requests[1]["status"], 200);
}

// steady_clock reads the machine's monotonic clock on Linux. Its values can be compared between
// processes, so the times taken here can be set against the stamps made by the simulator.
long long monotonic_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends a POST to 127.0.0.1:port in two writes, the headers and then the
// body `gap` later; returns once the answer's first bytes are back.
// `body_sent_ns` gets the monotonic time just before the body's write.
void post_in_two_writes(int port, const std::string& path, const std::string& body, std::chrono::milliseconds gap,
                        long long* body_sent_ns = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on to
    // its own checks of the log.
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Content-Length announces the whole body, so the server keeps waiting through the gap instead
    // of taking the request as complete after the headers.
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + SIM_API_KEY +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed send. Without it the
    // SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    std::this_thread::sleep_for(gap);
    if (body_sent_ns != nullptr) {
        *body_sent_ns = monotonic_now_ns();
    }
    EXPECT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), ssize_t(body.size()));
    char answer[256];
    // Waiting for the answer ensures that the request was fully received before the caller takes
    // its closing time.
    EXPECT_GT(::recv(fd, answer, sizeof answer, 0), 0);
    ::close(fd);
}

TEST_F(GatewaySim, request_log_times_the_headers_and_the_whole_request_on_the_machine_clock) {
    auto& sim = start({"--session", "shop"});
    // The times taken here enclose the simulator's own. The expected order is before, headers_at,
    // body_sent, received_at, after, and the checks below compare neighbours in it.
    const long long before = monotonic_now_ns();
    long long body_sent = 0;
    post_in_two_writes(sim.port(), "/sendText", text_body().dump(), 150ms, &body_sent);
    const long long after = monotonic_now_ns();

    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0]["status"], 201);
    const auto headers_at = requests[0]["headers_mono_ns"].get<long long>();
    const auto received_at = requests[0]["received_mono_ns"].get<long long>();
    EXPECT_LE(before, headers_at);
    EXPECT_LE(received_at, after);
    // The headers were in before the body was sent; the receipt is the
    // body's. (The server may read the headers late on a loaded machine, so
    // the gap between the two stamps is not compared with the 150 ms.)
    EXPECT_LT(headers_at, body_sent);
    EXPECT_GE(received_at, body_sent);
}

TEST_F(GatewaySim, request_broken_off_mid_body_is_neither_recorded_nor_sent) {
    auto& sim = start({"--session", "shop"});
    const std::string body = text_body().dump();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(sim.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The headers promise the full length but only half of the body follows, and then the
    // connection is closed. The simulator can therefore tell that the request is incomplete,
    // however valid its beginning looks.
    const std::string half = "POST /sendText HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + std::string(SIM_API_KEY) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body.substr(0, body.size() / 2);
    EXPECT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
    ::close(fd);

    // A whole request after it is served and recorded alone.
    const auto res = post("/sendText", text_body());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    const auto requests = sim.requests();
    // One entry, with status 201, can only be the whole request; the broken one would have come
    // before it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["status"], 201);
    EXPECT_EQ(sim.messages().size(), 1u);
}

// --- Command line and process ---------------------------------------------

TEST_F(GatewaySim, prints_the_chosen_port_first_and_writes_the_port_file) {
    auto& sim = start();
    const std::string out = read_file(sim.stdout_file());
    // Only the first line is compared. It carries the port the simulator really uses, which
    // matters because none was given on the command line.
    EXPECT_EQ(out.substr(0, out.find('\n')), "listening on 127.0.0.1:" + std::to_string(sim.port()));
    EXPECT_EQ(sim.client(false).Get("/_sim/health")->status, 200);
}

TEST_F(GatewaySim, listens_on_the_given_port_under_the_given_base_path) {
    // The port is chosen in advance, so the test can tell that the simulator took the given one
    // and did not pick its own.
    const int port = free_loopback_port();
    auto& sim = start({"--port", std::to_string(port), "--base-path", "/api", "--session", "shop"});
    EXPECT_EQ(sim.port(), port);
    // With a base path set, the same call without it finds nothing. The 404 comes from the path,
    // as the session does exist under /api.
    EXPECT_EQ(status_of("shop"), "HTTP 404");
    const auto res = get("/api/sessions/shop");
    ASSERT_TRUE(res);
    EXPECT_EQ(body_of(res)["status"], "WORKING");
}

TEST_F(GatewaySim, bad_command_lines_end_with_status_2) {
    // One mistake per line: values that are no number or out of range, an unknown state or option,
    // faults that are not valid, an empty key, and an option whose value is missing.
    const std::vector<std::vector<std::string>> lines = {
        {"--port", "x"},   {"--port", "70000"},      {"--session", "shop=ASLEEP"},
        {"--bogus"},       {"--fault", "[1]"},       {"--fault", R"({"endpoint":"nowhere"})"},
        {"--api-key", ""}, {"--pair-after-qr", "0"}, {"--starting-ms"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        // Started directly as a child process, because the exit status itself is the result under
        // test.
        ChildProcess::Spec spec;
        spec.program = BRENVIK_GATEWAY_SIM_PATH;
        spec.args = args;
        ChildProcess process(spec);
        // A simulator that accepted the line would keep running, and the wait would then return
        // nothing. That also differs from 2, so the case fails instead of hanging.
        EXPECT_EQ(process.wait_exit(5s), 2);
    }
}

TEST_F(GatewaySim, sigterm_ends_the_simulator_even_during_a_stalled_call) {
    auto& sim = start({"--session", "shop"});
    // Naming no endpoint, the fault also holds the status call made below.
    sim.add_fault({{"stall", true}});
    // The result is ignored, because the answer is cut off when the simulator ends.
    std::thread caller([&] { sim.client().Get("/sessions/shop"); });
    // Without this wait the simulator could be stopped before the call arrived, and no call would
    // be held at that moment.
    ASSERT_TRUE(eventually([&] { return sim.requests().size() == 1; }, 5s));
    EXPECT_EQ(sim.stop(), 0);
    // Joined only after the stop, since the held call returns no earlier than that.
    caller.join();
}

// --- The real gateway's profile ----------------------------------------------

TEST_F(GatewaySim, waha_profile_serves_only_the_default_session_with_cores_bodies) {
    // Both sessions are given as working, so the refusals for "shop" come from its name and not
    // from its state.
    start({"--profile", "waha", "--session", "default=WORKING", "--session", "shop=WORKING"});
    const auto status = get("/sessions/shop");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 404);
    EXPECT_EQ(body_of(status),
              SimJson({{"statusCode", 404}, {"message", "Session not found"}, {"error", "Not Found"}}));
    // Reading the status of a foreign session answers 404, but the calls that would act on it
    // answer 422 with a message. The beginning of that message is compared, not its full wording.
    for (const auto& [path, body] :
         std::vector<std::pair<std::string, SimJson>>{{"/sessions/start", {{"name", "shop"}}},
                                                      {"/sessions/logout", {{"name", "shop"}}},
                                                      {"/sendText", text_body("shop")}}) {
        SCOPED_TRACE(path);
        const auto res = post(path, body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 422);
        EXPECT_TRUE(body_of(res)["message"].get<std::string>().starts_with("WAHA Core support only 'default' session"));
    }
    const auto unauthorized = sim_->client(false).Get("/sessions/default");
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->status, 401);
    // The whole body is compared, so an additional member would fail the test too. Here the 401
    // body has no "error" member, which the simulator's own profile does send.
    EXPECT_EQ(body_of(unauthorized), SimJson({{"message", "Unauthorized"}, {"statusCode", 401}}));
    // Logout: 201 and no body at all.
    const auto logout = post("/sessions/logout", {{"name", "default"}});
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 201);
    EXPECT_EQ(logout->body, "");
    EXPECT_EQ(sim_->session_status("default"), "ABSENT");
}

TEST_F(GatewaySim, waha_qr_waits_for_a_scan_and_answers_png_unless_asked_for_exactly_json) {
    // The QR wait of 2000 ms is longer than the 400 ms of start-up, so the first call outlasts
    // STARTING and gets its code. With the two values the other way round it would be refused.
    start({"--profile", "waha", "--session", "default=STARTING", "--starting-ms", "400", "--qr-wait-ms", "2000"});
    // STARTING for 400 ms: the call waits and then answers the code.
    const auto png = sim_->client().Get("/default/auth/qr?format=image", {{"Accept", "image/png"}});
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_TRUE(decode_qr(png->body).starts_with("brenvik-sim:default:"));
    // JSON is sent only when it is the one type asked for. A list that merely contains it, or a
    // wildcard, still gets the picture, so a client that wants JSON has to send that single type.
    for (const char* accept : {"application/json, text/plain", "*/*"}) {
        const auto other = sim_->client().Get("/default/auth/qr?format=image", {{"Accept", accept}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->get_header_value("Content-Type"), "image/png") << accept;
    }
    const auto json = sim_->client().Get("/default/auth/qr?format=image", {{"Accept", "application/json"}});
    const SimJson code = body_of(json);
    EXPECT_EQ(code["mimetype"], "image/png");
    // The JSON form carries the same kind of picture in base64. Once decoded, it goes through the
    // same reader as the direct answer.
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(code["data"].get<std::string>()));
    EXPECT_TRUE(decode_qr(bytes.toStdString()).starts_with("brenvik-sim:default:"));

    // A working session never comes to wait for a scan, so the call uses up its full 2000 ms
    // before it is refused. The check asks for 1900 ms, which leaves some room for how the wait is
    // timed.
    sim_->set_state("default", "WORKING");
    const auto started = std::chrono::steady_clock::now();
    const auto refused = get("/default/auth/qr?format=image");
    ASSERT_TRUE(refused);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms) << "the call waits for a scan first";
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(body_of(refused)["expected"], SimJson::array({"SCAN_QR_CODE"}));
}

TEST_F(GatewaySim, waha_send_answers_are_each_engines_message_object_and_refusals_its_bodies) {
    const std::string pdf = "%PDF-1.4 waha";
    const std::string base64 = QByteArray::fromStdString(pdf).toBase64().toStdString();
    // Hides the function of the same name within this test. The document is given as bare base64
    // in `data`, not as a data URL in `url`.
    const SimJson file_body = {{"chatId", "919876543210@c.us"},
                               {"file", {{"mimetype", "application/pdf"}, {"filename", "a.pdf"}, {"data", base64}}},
                               {"caption", "c"},
                               {"session", "default"}};
    for (const char* engine : {"WEBJS", "NOWEB"}) {
        SCOPED_TRACE(engine);
        // Each engine gets a fresh simulator, so its first message is at index 0 again. The limit
        // of 4096 leaves room for the small document and is passed by the large one further down.
        start({"--profile", "waha", "--engine", engine, "--session", "default=WORKING", "--body-limit", "4096"});
        const auto sent = post("/sendFile", file_body);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->status, 201);
        const SimJson answer = body_of(sent);
        const SimJson recorded = sim_->messages().at(0);
        // The hash is taken over the decoded document, so it shows that `data` was read as base64
        // and not stored as text.
        EXPECT_EQ(
            recorded["attachment"]["sha256"],
            QCryptographicHash::hash(QByteArray::fromStdString(pdf), QCryptographicHash::Sha256).toHex().toStdString());
        // The engines put the message id in different places: WEBJS in id._serialized, NOWEB in
        // key.id. Each branch also checks that the other engine's member is absent, so a client
        // can tell the two apart by the member it finds.
        if (std::string(engine) == "WEBJS") {
            EXPECT_FALSE(answer.contains("key"));
            EXPECT_EQ(answer["id"]["_serialized"], recorded["id"]);
            // "id" comes after a _data block far longer than 500 characters.
            EXPECT_GT(sent->body.find(R"("id":{"fromMe")", 1000), 500u);
        } else {
            EXPECT_FALSE(answer.contains("id"));
            EXPECT_EQ(answer["key"]["id"], recorded["id"]);
            EXPECT_EQ(answer["status"], "PENDING");
        }

        // The same document as a data URL, which the simulator's own profile accepts, gives a 500
        // with the code ENOENT in this one.
        SimJson url_body = file_body;
        url_body["file"].erase("data");
        url_body["file"]["url"] = "data:application/pdf;base64," + base64;
        const auto path_error = post("/sendFile", url_body);
        ASSERT_TRUE(path_error);
        EXPECT_EQ(path_error->status, 500);
        EXPECT_EQ(body_of(path_error)["exception"]["code"], "ENOENT");

        SimJson big = file_body;
        // 8000 characters exceed the limit of 4096 on their own. They are a multiple of four and
        // all base64 letters, so the length is what gets them refused.
        big["file"]["data"] = std::string(8000, 'A');
        const auto too_large = post("/sendFile", big);
        ASSERT_TRUE(too_large);
        EXPECT_EQ(too_large->status, 500);
        const SimJson exception = body_of(too_large)["exception"];
        EXPECT_EQ(exception["type"], "entity.too.large");
        EXPECT_EQ(exception["limit"], 4096);

        // Set after the other checks, because they need a working session. The refusal then lists
        // WORKING as the state it expected.
        sim_->set_state("default", "STARTING");
        const auto not_working = post("/sendText", text_body("default"));
        ASSERT_TRUE(not_working);
        EXPECT_EQ(not_working->status, 422);
        EXPECT_EQ(body_of(not_working)["expected"], SimJson::array({"WORKING"}));
        // Still the one message from the first send: the data URL, the oversized body and the
        // session that was not ready added nothing.
        EXPECT_EQ(sim_->messages().size(), 1u);
        // Stopped here because start() would otherwise run the next engine's simulator while this
        // one is still alive.
        sim_->stop();
    }
}

}  // namespace
}  // namespace brenvik::testing
