/*
 * Turns a position into a placemark by one HTTP GET per lookup. Each lookup is an exchange kept in
 * the geocoder's list; it sends the request, gathers the body chunk by chunk in asynchronous
 * callbacks, and hands the whole text to a detached thread that parses it and finds the time zone.
 * Failures, the deadline and oversized answers instead end in an empty result, without a thread.
 * Whichever ending comes first takes the completion and removes the exchange, which cancels what
 * is still pending. Destroying the geocoder drops unfinished exchanges without calling their
 * completions.
 */
#include "platform/gtk/location/NominatimGeocoder.h"

#include "platform/glib/Cancellable.h"
#include "platform/glib/GlibHandles.h"
#include "platform/gtk/location/TimeZones.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <array>
#include <charconv>
#include <initializer_list>
#include <list>
#include <thread>

namespace halvorn::gtk {

using platform::Cancellable;
using platform::Coordinate;
using platform::GRef;
using platform::GUniquePtr;
using platform::Placemark;

namespace {

using Completion = std::function<void(std::vector<Placemark>)>;

constexpr const char* userAgent = "Halvorn/" HALVORN_VERSION;
constexpr gsize readChunk = 64 * 1024;

// Three decimals, whatever the user's locale writes as a decimal point.
std::string threeDecimals(double degrees)
{
    // 13.37777 becomes "13.378" and 52.52 becomes "52.520". A number too long for the 32
    // characters, such as 1e30, makes to_chars fail and gives "0".
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), degrees, std::chars_format::fixed, 3);
    return written.ec == std::errc{} ? std::string(text.data(), written.ptr) : "0";
}

// Zoom 14 asks for the neighbourhood: its suburb, town and postcode, and no
// street address.
std::string reverseUrl(std::string endpoint, Coordinate position)
{
    while (endpoint.ends_with('/'))
        endpoint.pop_back();
    return endpoint + "/reverse?format=jsonv2&lat=" + threeDecimals(position.latitude) +
           "&lon=" + threeDecimals(position.longitude) + "&zoom=14&addressdetails=1";
}

// The order of the names is the order of preference. A member that is absent, not a string or
// empty is passed over, so a postcode sent as a JSON number is not taken. The text is copied into
// the result, which therefore outlives the parser.
std::optional<std::string> firstString(JsonObject* address, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        JsonNode* node = json_object_get_member(address, name);
        const char* text = node && json_node_get_value_type(node) == G_TYPE_STRING ? json_node_get_string(node) : nullptr;
        if (text && *text)
            return text;
    }
    return std::nullopt;
}

// The service's answer as a placemark; none when it names no place (the open
// sea is answered with an "error" member and no address) or is not JSON.
std::vector<Placemark> placemarksFrom(const std::string& answer, const std::filesystem::path& zoneTable,
                                      Coordinate position)
{
    auto parser = GRef<JsonParser>::adopt(json_parser_new());
    if (!json_parser_load_from_data(parser.get(), answer.data(), static_cast<gssize>(answer.size()), nullptr))
        return {};
    // A document can parse and still have no root, or a root that is an array or a plain value;
    // asking such a node for its object would be an error, hence the checks before each step down.
    JsonNode* root = json_parser_get_root(parser.get());
    JsonNode* addressNode = root && JSON_NODE_HOLDS_OBJECT(root)
                                ? json_object_get_member(json_node_get_object(root), "address")
                                : nullptr;
    if (!addressNode || !JSON_NODE_HOLDS_OBJECT(addressNode))
        return {};
    JsonObject* address = json_node_get_object(addressNode);

    Placemark placemark;
    // Smaller places come without a "city": an address holding only "village" still gets its
    // locality from the third name. An address with none of the names read here still yields a
    // placemark, with those fields unset.
    placemark.locality = firstString(address, {"city", "town", "village"});
    placemark.subLocality = firstString(address, {"suburb", "neighbourhood"});
    placemark.administrativeArea = firstString(address, {"state"});
    placemark.postalCode = firstString(address, {"postcode"});
    // The service writes country codes in lower case, while zone.tab lists them in upper case, so
    // "de" becomes "DE" before the lookup. Without a country there is no time zone either.
    if (auto country = firstString(address, {"country_code"})) {
        GUniquePtr<char> upper(g_ascii_strup(country->c_str(), -1));
        placemark.isoCountryCode = upper.get();
        placemark.timeZone = nearestZone(zoneTable, *placemark.isoCountryCode, position);
    }
    return {std::move(placemark)};
}

class NominatimGeocoder final : public platform::Geocoder {
public:
    NominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings)
        : main_(main), settings_(std::move(settings)),
          session_(GRef<SoupSession>::adopt(soup_session_new_with_options("user-agent", userAgent, nullptr)))
    {
    }

    // Called on the main thread, whose loop also runs the callbacks; the list is therefore used
    // without a lock. The exchange must be in the list before it starts, because start() can fail
    // at once and then removes it, calling the completion before this method returns.
    void reverseGeocode(Coordinate position, Completion completion) override
    {
        exchanges_.push_back(std::make_unique<Exchange>(*this, position, std::move(completion)));
        exchanges_.back()->start();
    }

private:
    // One request and its answer, from sending to the completion.
    class Exchange {
    public:
        Exchange(NominatimGeocoder& owner, Coordinate position, Completion completion)
            : owner_(owner), position_(position), completion_(std::move(completion))
        {
        }

        void start()
        {
            // The message is kept as a member because sent() reads its status and headers later.
            // It is null when the configured endpoint does not make a valid URI.
            message_ = GRef<SoupMessage>::adopt(
                soup_message_new(SOUP_METHOD_GET, reverseUrl(owner_.settings_.endpoint, position_).c_str()));
            if (!message_)
                return giveUp();
            soup_message_headers_append(soup_message_get_request_headers(message_.get()), "Accept", "application/json");
            // Set once, before sending, and not renewed by later reads: the limit covers the whole
            // exchange, so a body that trickles in is cut off too.
            deadline_ = owner_.main_.schedule(owner_.settings_.timeLimitSeconds, [this] { giveUp(); });
            soup_session_send_async(owner_.session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                    &Exchange::sent, this);
        }

    private:
        static void sent(GObject* session, GAsyncResult* result, gpointer data) noexcept
        {
            // The order matters here. The finish call fills in the error, the unique pointer then
            // takes it over, and cancellation is checked before `data` is used: a cancelled
            // request means the exchange was destroyed and `data` points at freed memory.
            GError* error = nullptr;
            auto body = GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(session), result, &error));
            const GUniquePtr<GError> failure(error);
            if (Cancellable::wasCancelled(error))
                return;
            auto* self = static_cast<Exchange*>(data);
            // Any status but 200 counts as no answer, and its body is not read.
            if (!body || soup_message_get_status(self->message_.get()) != SOUP_STATUS_OK || self->declaredTooLarge())
                return self->giveUp();
            self->body_ = std::move(body);
            self->readMore();
        }

        // Refuses early, before any of the body is read. It only helps when the answer states a
        // Content-Length; for a chunked answer this is false and the running count in read()
        // enforces the limit.
        bool declaredTooLarge() const
        {
            SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
            return soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                   static_cast<guint64>(soup_message_headers_get_content_length(headers)) > owner_.settings_.sizeLimit;
        }

        // One read is outstanding at a time: read() asks for the next chunk only after storing the
        // last, so chunks are appended in order.
        void readMore()
        {
            g_input_stream_read_bytes_async(body_.get(), readChunk, G_PRIORITY_DEFAULT, cancellable_.get(),
                                            &Exchange::read, this);
        }

        // As in sent(), a cancelled read must return before touching `data`.
        static void read(GObject* body, GAsyncResult* result, gpointer data) noexcept
        {
            GError* error = nullptr;
            const GUniquePtr<GBytes> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(body), result, &error));
            const GUniquePtr<GError> failure(error);
            if (Cancellable::wasCancelled(error))
                return;
            auto* self = static_cast<Exchange*>(data);
            if (!bytes)
                return self->giveUp();
            gsize size = 0;
            const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
            // An empty chunk is the end of the stream, not an error; errors give no bytes object
            // at all.
            if (size == 0)
                return self->decode();
            // Refused rather than buffered: the answer of a city is a few kilobytes.
            if (self->received_.size() + size > self->owner_.settings_.sizeLimit)
                return self->giveUp();
            self->received_.append(chunk, size);
            self->readMore();
        }

        // Each of these ends the exchange; nothing of it is touched afterwards.
        void giveUp()
        {
            // Moved to a local first, since end() destroys this exchange and its members. Calling
            // it last also lets the completion start a new lookup.
            auto completion = std::move(completion_);
            owner_.end(*this);
            completion({});
        }

        // The thread gets the text and the completion by move and the table path and position by
        // copy. It must not capture `this`: the exchange is gone as soon as end() runs, and the
        // geocoder may go while the thread still works.
        void decode()
        {
            // Parsing the answer and reading the zone table are no work for
            // the main thread.
            std::thread([answer = std::move(received_), table = owner_.settings_.zoneTable, position = position_,
                         completion = std::move(completion_)] { completion(placemarksFrom(answer, table, position)); })
                .detach();
            owner_.end(*this);
        }

        NominatimGeocoder& owner_;
        Coordinate position_;
        Completion completion_;
        GRef<SoupMessage> message_;
        GRef<GInputStream> body_;
        std::string received_;
        std::unique_ptr<platform::Timer> deadline_;
        // Last, so that it is cancelled before anything else goes.
        Cancellable cancellable_;
    };

    // Finds the exchange by address and destroys it, along with its deadline and its cancellable.
    // A caller inside the exchange must not use its members after this.
    void end(const Exchange& exchange)
    {
        exchanges_.remove_if([&exchange](const auto& held) { return held.get() == &exchange; });
    }

    // Held by reference, so the queue must outlive the geocoder.
    platform::MainQueue& main_;
    const ReverseGeocoding settings_;
    GRef<SoupSession> session_;
    // Declared last, so that exchanges are destroyed, and their requests cancelled, while the
    // session and settings they use still exist.
    std::list<std::unique_ptr<Exchange>> exchanges_;
};

} // namespace

std::unique_ptr<platform::Geocoder> makeNominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings)
{
    return std::make_unique<NominatimGeocoder>(main, std::move(settings));
}

} // namespace halvorn::gtk
