#include "platform/soup/NominatimGeocoder.h"

#include "platform/glib/Cancellable.h"
#include "platform/glib/GlibHandles.h"
#include "platform/soup/PlaceThread.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <list>
#include <string_view>

namespace halvorn::soup {

using platform::Cancellable;
using platform::Coordinate;
using platform::GRef;
using platform::GUniquePtr;
using platform::Placemark;

namespace {

using Completion = std::function<void(std::vector<Placemark>)>;

constexpr const char* userAgent = "Halvorn/" HALVORN_VERSION " (+" HALVORN_HOMEPAGE ")";
constexpr gsize readChunk = 64 * 1024;
// The public service allows an absolute maximum of one request a second.
constexpr double requestSpacingSeconds = 1;
// Far deeper than any answer (its address is the second level), and shallow
// enough for json-glib's parser, which recurses once a level: some hundred
// thousand levels overflow a thread's stack.
constexpr std::size_t nestingLimit = 32;

// Two decimals, whatever the user's locale writes as a decimal point.
std::string twoDecimals(double degrees)
{
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), degrees, std::chars_format::fixed, 2);
    return written.ec == std::errc{} ? std::string(text.data(), written.ptr) : "0";
}

// The position as the request carries it: lookups with the same text are one.
std::string positionQuery(Coordinate position)
{
    return "lat=" + twoDecimals(position.latitude) + "&lon=" + twoDecimals(position.longitude);
}

// Zoom 14 asks for the neighbourhood: its suburb, town and postcode, and no
// street address.
std::string reverseUrl(std::string endpoint, const std::string& position)
{
    while (endpoint.ends_with('/'))
        endpoint.pop_back();
    return endpoint + "/reverse?format=jsonv2&" + position + "&zoom=14&addressdetails=1";
}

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

// Whether no array or object of the text lies deeper than the limit, counted
// without recursion and skipping strings, escapes and all. What is no JSON is
// left to the parser: it stops at the first closing bracket that closes
// nothing, so it never goes deeper than this count.
bool nestsWithin(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char character = text[at];
        if (inString) {
            if (character == '\\')
                ++at;
            else if (character == '"')
                inString = false;
        } else if (character == '"') {
            inString = true;
        } else if (character == '[' || character == '{') {
            if (++depth > limit)
                return false;
        } else if ((character == ']' || character == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The service's answer as placemarks that name the place, with no time zone
// yet: one, or none when it names no place (the open sea is answered with an
// "error" member and no address). Absent when the answer is no JSON at all,
// or nested deeper than any answer is.
std::optional<std::vector<Placemark>> placemarksFrom(const std::string& answer)
{
    if (!nestsWithin(answer, nestingLimit))
        return std::nullopt;
    auto parser = GRef<JsonParser>::adopt(json_parser_new());
    if (!json_parser_load_from_data(parser.get(), answer.data(), static_cast<gssize>(answer.size()), nullptr))
        return std::nullopt;
    JsonNode* root = json_parser_get_root(parser.get());
    JsonNode* addressNode = root && JSON_NODE_HOLDS_OBJECT(root)
                                ? json_object_get_member(json_node_get_object(root), "address")
                                : nullptr;
    if (!addressNode || !JSON_NODE_HOLDS_OBJECT(addressNode))
        return std::vector<Placemark>{};
    JsonObject* address = json_node_get_object(addressNode);

    Placemark placemark;
    placemark.locality = firstString(address, {"city", "town", "village"});
    placemark.subLocality = firstString(address, {"suburb", "neighbourhood"});
    placemark.administrativeArea = firstString(address, {"state"});
    placemark.postalCode = firstString(address, {"postcode"});
    if (auto country = firstString(address, {"country_code"})) {
        GUniquePtr<char> upper(g_ascii_strup(country->c_str(), -1));
        placemark.isoCountryCode = upper.get();
    }
    return std::vector{std::move(placemark)};
}

// The answers of the positions most recently asked for.
class Answers {
public:
    explicit Answers(std::size_t capacity) : capacity_(capacity) {}

    const std::vector<Placemark>* find(const std::string& position)
    {
        const auto found = std::ranges::find(entries_, position, &Entry::position);
        if (found == entries_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, found);
        return &entries_.front().placemarks;
    }

    void keep(std::string position, std::vector<Placemark> placemarks)
    {
        std::erase_if(entries_, [&position](const Entry& entry) { return entry.position == position; });
        entries_.push_front({std::move(position), std::move(placemarks)});
        if (entries_.size() > capacity_)
            entries_.pop_back();
    }

private:
    struct Entry {
        std::string position;
        std::vector<Placemark> placemarks;
    };
    const std::size_t capacity_;
    std::list<Entry> entries_; // the most recently used first
};

class NominatimGeocoder final : public platform::Geocoder {
public:
    NominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings)
        : main_(main), settings_(std::move(settings)),
          session_(GRef<SoupSession>::adopt(soup_session_new_with_options(
              "user-agent", userAgent, "accept-language-auto", TRUE, nullptr))),
          answers_(settings_.cacheSize), thread_(settings_.zones)
    {
    }

    void reverseGeocode(platform::PlaceQuery place, Completion completion) override
    {
        auto query = positionQuery(place.named);
        Waiting waiting{.completion = std::move(completion), .exact = place.exact};
        if (const auto* known = answers_.find(query))
            return deliver({std::move(waiting)}, *known);
        if (const auto running = lookup(query); running != lookups_.end())
            return running->waiting.push_back(std::move(waiting));

        auto& added = lookups_.emplace_back(Lookup{.query = query});
        added.waiting.push_back(std::move(waiting));
        added.deadline = main_.schedule(settings_.timeLimitSeconds, [this, query] { finish(query, {}); });
        sendNext();
    }

private:
    // A caller, and the exact position whose time zone it is told.
    struct Waiting {
        Completion completion;
        Coordinate exact;
    };

    // The callers waiting for the names of one position.
    struct Lookup {
        std::string query;
        std::vector<Waiting> waiting;
        std::unique_ptr<platform::Timer> deadline;
        bool sent = false;
    };

    // One request and its answer, from sending to the last byte read.
    class Exchange {
    public:
        Exchange(NominatimGeocoder& owner, std::string query, GRef<SoupMessage> message)
            : owner_(owner), query_(std::move(query)), message_(std::move(message))
        {
            soup_message_headers_append(soup_message_get_request_headers(message_.get()), "Accept", "application/json");
            soup_session_send_async(owner_.session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                                    &Exchange::sent, this);
        }

        const std::string& query() const { return query_; }

    private:
        static void sent(GObject* session, GAsyncResult* result, gpointer data) noexcept
        {
            GError* error = nullptr;
            auto body = GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(session), result, &error));
            const GUniquePtr<GError> failure(error);
            if (Cancellable::wasCancelled(error))
                return;
            auto* self = static_cast<Exchange*>(data);
            if (!body || soup_message_get_status(self->message_.get()) != SOUP_STATUS_OK || self->declaredTooLarge())
                return self->end(std::nullopt);
            self->body_ = std::move(body);
            self->readMore();
        }

        bool declaredTooLarge() const
        {
            SoupMessageHeaders* headers = soup_message_get_response_headers(message_.get());
            return soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                   static_cast<guint64>(soup_message_headers_get_content_length(headers)) > owner_.settings_.sizeLimit;
        }

        void readMore()
        {
            g_input_stream_read_bytes_async(body_.get(), readChunk, G_PRIORITY_DEFAULT, cancellable_.get(),
                                            &Exchange::read, this);
        }

        static void read(GObject* body, GAsyncResult* result, gpointer data) noexcept
        {
            GError* error = nullptr;
            const GUniquePtr<GBytes> bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(body), result, &error));
            const GUniquePtr<GError> failure(error);
            if (Cancellable::wasCancelled(error))
                return;
            auto* self = static_cast<Exchange*>(data);
            if (!bytes)
                return self->end(std::nullopt);
            gsize size = 0;
            const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
            if (size == 0)
                return self->end(std::move(self->received_));
            // Refused rather than buffered: the answer of a city is a few kilobytes.
            if (self->received_.size() + size > self->owner_.settings_.sizeLimit)
                return self->end(std::nullopt);
            self->received_.append(chunk, size);
            self->readMore();
        }

        // The owner destroys the exchange: nothing of it is touched afterwards.
        void end(std::optional<std::string> answer) { owner_.answered(std::string(query_), std::move(answer)); }

        NominatimGeocoder& owner_;
        const std::string query_;
        GRef<SoupMessage> message_;
        GRef<GInputStream> body_;
        std::string received_;
        // Last, so that it is cancelled before anything else goes.
        Cancellable cancellable_;
    };

    std::list<Lookup>::iterator lookup(const std::string& query)
    {
        return std::ranges::find(lookups_, query, &Lookup::query);
    }

    // Sends the request of the oldest lookup not yet sent, when no request is
    // on the wire and the last one began at least a second ago.
    void sendNext()
    {
        if (exchange_ || spacing_)
            return;
        const auto next = std::ranges::find(lookups_, false, &Lookup::sent);
        if (next == lookups_.end())
            return;
        next->sent = true;
        auto message = GRef<SoupMessage>::adopt(
            soup_message_new(SOUP_METHOD_GET, reverseUrl(settings_.endpoint, next->query).c_str()));
        if (!message)
            return finish(next->query, {});
        // A redirect is an unusable answer: followed, it would be a request
        // outside the spacing, and would hand the position to whoever it names.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        spacing_ = main_.schedule(requestSpacingSeconds, [this] {
            spacing_.reset();
            sendNext();
        });
        exchange_ = std::make_unique<Exchange>(*this, next->query, std::move(message));
    }

    void answered(std::string query, std::optional<std::string> answer)
    {
        exchange_.reset();
        const auto waiting = lookup(query);
        if (!answer || waiting == lookups_.end())
            return finish(query, {});
        thread_.submit([this, &main = main_, alive = std::weak_ptr(alive_), query,
                        answer = std::move(*answer)](timezones::PlaceTimeZones&) {
            main.post([this, alive, query, placemarks = placemarksFrom(answer)] {
                if (alive.lock())
                    read(query, placemarks);
            });
        });
        sendNext();
    }

    // Only an answer the service gave is kept; a failure may pass.
    void read(const std::string& query, const std::optional<std::vector<Placemark>>& placemarks)
    {
        if (placemarks)
            answers_.keep(query, *placemarks);
        finish(query, placemarks.value_or(std::vector<Placemark>{}));
    }

    // Ends a lookup, answered or not; a request still on the wire for it is
    // cancelled. The query is a copy: the lookup's own goes with it.
    void finish(std::string query, std::vector<Placemark> placemarks)
    {
        const auto ended = lookup(query);
        if (ended == lookups_.end())
            return; // its time ran out first
        if (exchange_ && exchange_->query() == query)
            exchange_.reset();
        auto waiting = std::move(ended->waiting);
        lookups_.erase(ended);
        deliver(std::move(waiting), std::move(placemarks));
        sendNext();
    }

    // Completes each caller with the names and the time zone of its own
    // exact position.
    void deliver(std::vector<Waiting> waiting, std::vector<Placemark> names)
    {
        thread_.submit([waiting = std::move(waiting), names = std::move(names)](timezones::PlaceTimeZones& zones) {
            for (const auto& [completion, exact] : waiting) {
                auto placemarks = names;
                for (auto& placemark : placemarks)
                    placemark.timeZone = zones.zoneOf(exact, placemark.isoCountryCode);
                completion(std::move(placemarks));
            }
        });
    }

    platform::MainQueue& main_;
    const ReverseGeocoding settings_;
    GRef<SoupSession> session_;
    std::list<Lookup> lookups_; // oldest first
    std::unique_ptr<Exchange> exchange_;
    std::unique_ptr<platform::Timer> spacing_;
    Answers answers_;
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so that it is joined before anything else goes.
    PlaceThread thread_;
};

} // namespace

std::unique_ptr<platform::Geocoder> makeNominatimGeocoder(platform::MainQueue& main, ReverseGeocoding settings)
{
    return std::make_unique<NominatimGeocoder>(main, std::move(settings));
}

} // namespace halvorn::soup
