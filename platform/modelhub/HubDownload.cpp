/*
 * Asks the model hub what a model consists of and downloads the missing files into the shared hub
 * cache, each job on a detached thread of its own. surveyHubModel() sends one HEAD request per
 * file and yields a commit with each file's etag and size. fetchHubModel() takes that survey,
 * fills one partial blob after another, checks each against its etag, renames it into place, and
 * at the end links the snapshot and writes the ref. Outcomes and progress go back through a
 * MainLine, which closes when the returned work is dropped.
 */
#include "platform/modelhub/HubDownload.h"

#include "platform/glib/GlibHandles.h"
#include "platform/modelhub/DictationModel.h"

#include <fcntl.h>
#include <gio/gfiledescriptorbased.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace halvorn::modelhub {

using platform::GRef;
using platform::GUniquePtr;

namespace {

constexpr gsize chunkSize = 64 * 1024;

// The worker's way to the main thread, closed when its owner goes: a task
// is posted under the lock, so none reaches the main queue after that, and
// a worker that outlives its owner touches nothing of the owner's.
class MainLine {
public:
    explicit MainLine(platform::MainQueue& main) : main_(main) {}
    // Any thread.
    void post(platform::Task task)
    {
        // The lock covers both the test and the post, so close() waits for a post under way. Were
        // they apart, a task could still slip into the queue after close() had returned.
        std::lock_guard lock(mutex_);
        if (open_)
            main_.post(std::move(task));
    }
    // The main thread.
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    bool open_ = true;
    platform::MainQueue& main_;
};

// The state a worker shares with its owner. The handlers are read and
// cleared on the main thread only, so a task posted by the worker finds
// them gone once the owner has gone.
template <typename Handlers> struct Shared {
    explicit Shared(platform::MainQueue& main) : line(std::make_shared<MainLine>(main)) {}
    GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    std::shared_ptr<MainLine> line;
    std::optional<Handlers> handlers;
};

// The owner's handle. Dropping it never waits for the worker: a name lookup,
// for one, heeds no cancellable (GLib before 2.76) and may take as long as
// the resolver's own time-out. The worker ends on its own, its late outcome
// posted nowhere. It is detached rather than a LetGoThread, which the exit
// would wait for: it touches only GIO, libsoup and what it owns, none of
// which is torn down at exit.
template <typename Handlers> class Worker final : public HubWork {
public:
    Worker(std::shared_ptr<Shared<Handlers>> shared, std::function<void()> body) : shared_(std::move(shared))
    {
        // The thread keeps the shared state alive through the reference its body captured, so it
        // can run on after this object is gone.
        std::thread(std::move(body)).detach();
    }
    ~Worker() override
    {
        // Clearing the handlers silences tasks already queued, closing the line turns away later
        // ones, and cancelling makes the worker's GIO and libsoup calls return early. The handlers
        // have no lock of their own, so this must run on the main thread.
        shared_->handlers.reset();
        shared_->line->close();
        g_cancellable_cancel(shared_->cancellable.get());
    }

private:
    std::shared_ptr<Shared<Handlers>> shared_;
};

bool wasCancelled(const GError* error)
{
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// An etag as the hub sends it, quoted and perhaps marked weak.
std::string bareEtag(const char* header)
{
    // W/"abc" and "abc" both become abc, the bare form that names blobs and is compared with a
    // checksum. A missing header gives an empty string, which survey() then has to turn down.
    std::string_view etag = header ? header : "";
    if (etag.starts_with("W/"))
        etag.remove_prefix(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return std::string(etag);
}

std::optional<std::uint64_t> sizeIn(const char* header)
{
    if (!header)
        return std::nullopt;
    // The whole header must be one decimal number: "1024" gives 1024, while "1024 bytes", an empty
    // text or a number beyond 64 bits gives nothing.
    const std::string_view text = header;
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc{} && end == text.data() + text.size() ? std::optional(size) : std::nullopt;
}

std::uint64_t sizeOnDisk(const std::filesystem::path& file)
{
    // A file that is missing or can't be looked at counts as zero bytes, so a partial blob that
    // was never begun needs no case of its own.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

bool isLargeFileEtag(std::string_view etag)
{
    // A SHA-256 is 64 hexadecimal digits and a SHA-1 is 40, so the length alone tells which
    // checksum an etag calls for.
    return etag.size() == 64;
}

// The lock the hub's own tools hold on a blob while they write it, so that
// two programs sharing the cache never write one part at once.
class BlobLock {
public:
    enum class Outcome { Held, Busy, Failed };

    explicit BlobLock(const std::filesystem::path& file)
    {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        // A failure to make the folder shows up here as a failed open. O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile, which would otherwise hold on to the lock
        // after this one lets go.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB returns at once instead of waiting, and EWOULDBLOCK then means that another
        // holder has the lock. Any other error, from the open or the lock, counts as Failed and is
        // kept for the message.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            error_ = errno;
            outcome_ = error_ == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
        }
    }
    BlobLock(const BlobLock&) = delete;
    BlobLock& operator=(const BlobLock&) = delete;
    ~BlobLock()
    {
        // Closing the descriptor gives up the lock. The lock file itself stays, as removing it
        // could let two programs lock two different files under one name.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Outcome outcome() const { return outcome_; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
    Outcome outcome_ = Outcome::Held;
};

// The running check of one file's content against its etag: SHA-256 for
// a large file's; for a small one's the Git object id, a SHA-1 of the
// object's header ("blob <size>" and a zero byte) and its content.
class ContentCheck {
public:
    explicit ContentCheck(const HubFile& file)
        : checksum_(g_checksum_new(isLargeFileEtag(file.etag) ? G_CHECKSUM_SHA256 : G_CHECKSUM_SHA1)),
          expected_(file.etag)
    {
        if (!isLargeFileEtag(file.etag)) {
            // For a size of 5 the header is "blob 5" and its terminating zero, 7 bytes in all,
            // hence the size() + 1 below. It has to go in before any content.
            const std::string header = "blob " + std::to_string(file.size);
            g_checksum_update(checksum_.get(), reinterpret_cast<const guchar*>(header.c_str()),
                              static_cast<gssize>(header.size() + 1));
        }
    }
    void add(const void* data, gsize size)
    {
        g_checksum_update(checksum_.get(), static_cast<const guchar*>(data), static_cast<gssize>(size));
    }
    // Reading the digest closes the checksum, and GLib accepts no more data after that, so this is
    // asked only once all the content has been added.
    bool matches() const { return expected_ == g_checksum_get_string(checksum_.get()); }

private:
    GUniquePtr<GChecksum> checksum_;
    std::string expected_;
};

// The time-out bounds each wait on the socket, not the whole transfer, so a long download goes on
// as long as bytes keep coming.
GRef<SoupSession> newSession(const HubModelRequest& request)
{
    // Made on the worker's thread, whose calls are all synchronous.
    return GRef<SoupSession>::adopt(soup_session_new_with_options(
        "timeout", request.idleTimeoutSeconds, "user-agent", "Halvorn/" HALVORN_VERSION, nullptr));
}

std::string fileAddress(const HubModelRequest& request, std::string_view revision, std::string_view file)
{
    // The survey asks for the revision "main"; the download asks for the commit the survey found,
    // so both speak of the same content even if "main" moves in between.
    return request.endpoint + "/" + request.hubName + "/resolve/" + std::string(revision) + "/" + std::string(file);
}

std::string unreachable(const HubModelRequest& request, const GError* error)
{
    return "Halvorn couldn’t reach " + endpointHost(request.endpoint) + " (" + (error ? error->message : "no answer") + ").";
}

std::string refused(const HubModelRequest& request, std::string_view file, guint status)
{
    return endpointHost(request.endpoint) + " refused " + request.hubName + "’s " + std::string(file) + " (HTTP " +
           std::to_string(status) + ").";
}

HubOutcome<HubModelSurvey> survey(const HubModelRequest& request, GCancellable* cancellable)
{
    const auto session = newSession(request);
    const HubRepositoryFolder repository(request.cache, request.hubName);
    HubModelSurvey found;
    for (const auto& name : request.files) {
        const auto message = GRef<SoupMessage>::adopt(soup_message_new("HEAD", fileAddress(request, "main", name).c_str()));
        if (!message)
            return {.failure = endpointHost(request.endpoint) + " is no web address."};
        // A large file's answer is a redirect to its storage; its own headers
        // describe the file.
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        GError* error = nullptr;
        const GUniquePtr<GBytes> body(soup_session_send_and_read(session.get(), message.get(), cancellable, &error));
        // From here `failure` owns the error, while the plain pointer is still used to test and
        // read it.
        const GUniquePtr<GError> failure(error);
        if (error)
            return {.failure = wasCancelled(error) ? "" : unreachable(request, error)};
        const guint status = soup_message_get_status(message.get());
        if (status == SOUP_STATUS_NOT_FOUND)
            continue; // a file this model does without
        if (status >= 400)
            return {.failure = refused(request, name, status)};
        SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
        // When the linked headers are there they win over ETag and Content-Length, since on a
        // redirect the plain ones can describe the redirect answer rather than the file.
        const char* linkedEtag = soup_message_headers_get_one(headers, "X-Linked-Etag");
        const char* linkedSize = soup_message_headers_get_one(headers, "X-Linked-Size");
        const char* commit = soup_message_headers_get_one(headers, "X-Repo-Commit");
        HubFile file{.name = name,
                     .etag = bareEtag(linkedEtag ? linkedEtag : soup_message_headers_get_one(headers, "ETag"))};
        const auto size = sizeIn(linkedSize ? linkedSize : soup_message_headers_get_one(headers, "Content-Length"));
        // All of this must hold before the file is accepted: the etag becomes a file name in the
        // cache and chooses the checksum, the commit becomes part of later addresses, and the size
        // bounds the download.
        if (!commit || !isObjectId(commit) || std::string_view(commit).size() != 40 || !isObjectId(file.etag) || !size)
            return {.failure = endpointHost(request.endpoint) + " did not describe " + request.hubName + "’s " + name + "."};
        // The first file found fixes the commit. A later file from another commit means "main"
        // moved between two requests, and mixing them would make a snapshot that never existed on
        // the hub.
        if (found.commit.empty())
            found.commit = commit;
        else if (found.commit != commit)
            return {.failure = request.hubName + " changed on " + endpointHost(request.endpoint) + " meanwhile. Try again."};
        file.size = *size;
        found.totalBytes += file.size;
        // A file of 1000 bytes with a partial blob of 300 adds 700. The minimum keeps the unsigned
        // subtraction from wrapping when the partial blob is larger than the file: 1200 on disk
        // adds 0.
        if (sizeOnDisk(repository.blob(file.etag)) != file.size)
            found.missingBytes += file.size - std::min(file.size, sizeOnDisk(repository.partialBlob(file.etag)));
        found.files.push_back(std::move(file));
    }
    if (found.files.empty())
        return {.failure = endpointHost(request.endpoint) + " has no model " + request.hubName + "."};
    return {.value = std::move(found)};
}

// Progress from the worker to the main thread, told at most ten times a
// second however fast the bytes come: the worker only stores the latest
// count, and the main thread tells it, then looks again a tenth of a second
// later, so the count a stalled server left is told too.
class ProgressRelay final : public std::enable_shared_from_this<ProgressRelay> {
public:
    ProgressRelay(platform::MainQueue& main, std::shared_ptr<MainLine> line, std::function<void(HubProgress)> tell)
        : main_(main), line_(std::move(line)), tell_(std::move(tell))
    {
    }

    // The worker's thread.
    void update(HubProgress progress)
    {
        // The total is stored before the count, and latest() reads them the other way round, so a
        // new count is not told with an older total.
        total_.store(progress.total);
        received_.store(progress.received);
        // Only the update that turns the flag on posts a task; while it stays on, later updates
        // merely store their numbers. The weak pointer lets a queued task do nothing once the
        // relay is gone.
        if (!scheduled_.exchange(true))
            line_->post([weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->tellLatest();
            });
    }

    // The main thread: tells the latest count now, if it is not told yet.
    void flush()
    {
        const auto now = latest();
        if (now.received != told_.received || now.total != told_.total) {
            told_ = now;
            tell_(now);
        }
    }

private:
    static constexpr double interval = 0.1;

    HubProgress latest() const { return {.received = received_.load(), .total = total_.load()}; }

    // The main thread, while `scheduled_` is held.
    void tellLatest()
    {
        // Tells first and looks again after the interval, so the first count shows at once and
        // each later one waits at most about a tenth of a second.
        flush();
        main_.postAfter(interval, [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->settle();
        });
    }
    void settle()
    {
        // Compared for difference, not growth, because the count goes down when a file has to
        // start over.
        if (latest().received != told_.received)
            return tellLatest();
        // The order matters: the flag is cleared first and the count read again afterwards. If the
        // worker stored a count just before the clearing, this second look finds it; if just
        // after, the worker posts for itself. The exchange lets only one of the two carry on.
        scheduled_.store(false);
        // A count stored meanwhile found the relay scheduled and posted nothing.
        if (latest().received != told_.received && !scheduled_.exchange(true))
            tellLatest();
    }

    platform::MainQueue& main_; // the main thread's side only
    const std::shared_ptr<MainLine> line_;
    const std::function<void(HubProgress)> tell_;
    std::atomic<std::uint64_t> received_ = 0, total_ = 0;
    std::atomic<bool> scheduled_ = false;
    // A count no download reaches, so that even a first count of 0 differs from it and is told.
    HubProgress told_{.received = ~std::uint64_t{0}};
};

// Fetches the files of a survey on the worker's thread.
class Fetch {
public:
    Fetch(const HubModelRequest& request, const HubModelSurvey& survey, GCancellable* cancellable,
          std::function<void(HubProgress)> told)
        : request_(request), survey_(survey), repository_(request.cache, request.hubName), cancellable_(cancellable),
          told_(std::move(told)), session_(newSession(request))
    {
    }

    // Counts only files whose blob isn't there yet. With one finished file of 1000 bytes and
    // another of 400 that has 100 on disk, progress starts at 100 of 400 and the room asked for is
    // 300.
    HubOutcome<std::filesystem::path> run()
    {
        std::vector<const HubFile*> wanted;
        for (const auto& file : survey_.files) {
            if (sizeOnDisk(repository_.blob(file.etag)) == file.size)
                continue;
            wanted.push_back(&file);
            progress_.total += file.size;
            progress_.received += std::min(file.size, sizeOnDisk(repository_.partialBlob(file.etag)));
        }
        // Told before any work, so the listener knows the total and what is already there while
        // the first connection is still being made.
        told_(progress_);
        std::error_code error;
        // The folder has to exist before roomNeeded() can ask about the file system it lies on.
        std::filesystem::create_directories(repository_.folder() / "blobs", error);
        if (error)
            return {.failure = cannotWrite(repository_.folder(), error.message())};
        if (const auto room = roomNeeded(progress_.total - progress_.received))
            return {.failure = *room};
        for (const auto* file : wanted) {
            if (auto failure = fetch(*file); failure)
                return {.failure = std::move(*failure)};
        }
        return linkSnapshot();
    }

private:
    static std::string cannotWrite(const std::filesystem::path& where, std::string_view reason)
    {
        return "Halvorn couldn’t write to " + where.string() + " (" + std::string(reason) + ").";
    }

    std::optional<std::string> roomNeeded(std::uint64_t bytes) const
    {
        const auto folder = GRef<GFile>::adopt(g_file_new_for_path(repository_.folder().c_str()));
        const auto info = GRef<GFileInfo>::adopt(
            g_file_query_filesystem_info(folder.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE, cancellable_, nullptr));
        // When the file system doesn't tell its free space, the download is tried anyway, and a
        // full disk then shows up as a write error.
        if (!info || !g_file_info_has_attribute(info.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE))
            return std::nullopt;
        const auto free = g_file_info_get_attribute_uint64(info.get(), G_FILE_ATTRIBUTE_FILESYSTEM_FREE);
        if (free >= bytes)
            return std::nullopt;
        const GUniquePtr<char> needed(g_format_size(bytes));
        const GUniquePtr<char> left(g_format_size(free));
        return "The model needs " + std::string(needed.get()) + " of disk space, and " + repository_.folder().string() +
               " has " + left.get() + " free.";
    }

    void tell(std::uint64_t bytes)
    {
        progress_.received += bytes;
        told_(progress_);
    }

    // Feeds what an interrupted download left to the check; false when it
    // cannot be read.
    bool checkPart(const std::filesystem::path& part, ContentCheck& check, std::uint64_t size)
    {
        // Nothing to feed, and there may be no partial file to open.
        if (size == 0)
            return true;
        const auto file = GRef<GFile>::adopt(g_file_new_for_path(part.c_str()));
        const auto input = GRef<GFileInputStream>::adopt(g_file_read(file.get(), cancellable_, nullptr));
        if (!input)
            return false;
        std::vector<char> buffer(chunkSize);
        std::uint64_t read = 0;
        while (read < size) {
            const gssize got = g_input_stream_read(G_INPUT_STREAM(input.get()), buffer.data(), buffer.size(),
                                                   cancellable_, nullptr);
            // An end before `size` bytes counts as a failure just like a read error: the check
            // would lack bytes that the download is about to continue after.
            if (got <= 0)
                return false;
            check.add(buffer.data(), static_cast<gsize>(got));
            read += static_cast<std::uint64_t>(got);
        }
        // The last read may run past `size` if the file has grown, and then the check holds more
        // than the offset says.
        return read == size;
    }

    // Returns nothing on success, a message for the user on failure, and an empty string when
    // cancelled; receive() keeps to the same convention. The empty text reaches nobody, because
    // the worker posts no outcome after a cancellation.
    std::optional<std::string> fetch(const HubFile& file)
    {
        // Held until this function returns, so it covers reading the old part, appending to it and
        // renaming it.
        const BlobLock lock(repository_.lock(file.etag));
        if (lock.outcome() == BlobLock::Outcome::Busy)
            return "Another program is downloading " + request_.hubName + "’s " + file.name +
                   " into the same cache right now. Try again once it has finished.";
        if (lock.outcome() == BlobLock::Outcome::Failed)
            return cannotWrite(repository_.lock(file.etag).parent_path(), g_strerror(lock.error()));
        const auto part = repository_.partialBlob(file.etag);
        // Measured only under the lock, when no other holder can still be appending.
        std::uint64_t offset = sizeOnDisk(part);
        std::error_code ignored;
        if (offset > file.size) {
            std::filesystem::remove(part, ignored);
            offset = 0;
        }
        // A checksum can't start in the middle of a file, so a resumed download first runs the
        // bytes already on disk through it.
        ContentCheck check(file);
        if (!checkPart(part, check, offset)) {
            // A cancelled read looks like a failed one, but the part is still good and has to stay
            // for the next try.
            if (g_cancellable_is_cancelled(cancellable_))
                return "";
            // run() counted these bytes as received, and they now have to come again.
            progress_.received -= offset;
            std::filesystem::remove(part, ignored);
            offset = 0;
            check = ContentCheck(file);
        }

        const auto message = GRef<SoupMessage>::adopt(
            soup_message_new("GET", fileAddress(request_, survey_.commit, file.name).c_str()));
        // An offset of 300 asks for everything from byte 300 on, the -1 leaving the end open. A
        // part that already has its full size sends no request and goes straight to the check.
        if (offset > 0 && offset < file.size)
            soup_message_headers_set_range(soup_message_get_request_headers(message.get()), static_cast<goffset>(offset),
                                           -1);
        std::optional<std::string> failure;
        if (offset < file.size)
            failure = receive(file, message.get(), part, offset, check);
        if (failure)
            return failure;

        if (!check.matches()) {
            // Nothing of it can be trusted, nor continued.
            std::filesystem::remove(part, ignored);
            return "The downloaded " + file.name + " of " + request_.hubName +
                   " was damaged on its way, and was thrown away. Try again.";
        }
        std::error_code error;
        // The blob gets its final name only after its checksum matched, and run() relies on that
        // when it skips a blob by its size alone.
        std::filesystem::rename(part, repository_.blob(file.etag), error);
        if (error)
            return cannotWrite(repository_.folder(), error.message());
        return link(file);
    }

    // Appends the answer's body to the part, continuing at `offset`.
    std::optional<std::string> receive(const HubFile& file, SoupMessage* message, const std::filesystem::path& part,
                                       std::uint64_t offset, ContentCheck& check)
    {
        GError* error = nullptr;
        // Unlike the survey's request, this one follows redirects, so a large file's body comes
        // from its storage.
        const auto body = GRef<GInputStream>::adopt(soup_session_send(session_.get(), message, cancellable_, &error));
        GUniquePtr<GError> failure(error);
        if (error)
            return wasCancelled(error) ? "" : unreachable(request_, error);
        const guint status = soup_message_get_status(message);
        bool append = false;
        // A partial answer counts only if a range was asked for, and it must start exactly at the
        // offset: appending bytes from 200 to a part of 300 would spoil the file.
        if (status == SOUP_STATUS_PARTIAL_CONTENT && offset > 0) {
            goffset start = 0, end = 0, total = 0;
            if (!soup_message_headers_get_content_range(soup_message_get_response_headers(message), &start, &end,
                                                        &total) ||
                static_cast<std::uint64_t>(start) != offset)
                return endpointHost(request_.endpoint) + " sent another part of " + file.name + " than asked for.";
            append = true;
        } else if (status == SOUP_STATUS_OK) {
            // The whole file again: a server that ignores ranges starts over.
            progress_.received -= offset;
            check = ContentCheck(file);
        } else {
            return refused(request_, file.name, status);
        }

        const auto target = GRef<GFile>::adopt(g_file_new_for_path(part.c_str()));
        // Appending keeps the bytes the check has already seen; otherwise the file is replaced, in
        // step with the check that was started afresh.
        const auto output = GRef<GFileOutputStream>::adopt(
            append ? g_file_append_to(target.get(), G_FILE_CREATE_PRIVATE, cancellable_, &error)
                   : g_file_replace(target.get(), nullptr, FALSE, G_FILE_CREATE_PRIVATE, cancellable_, &error));
        failure.reset(error);
        if (error)
            return wasCancelled(error) ? "" : cannotWrite(part.parent_path(), error->message);

        // The size of the whole file so far, not of this answer alone, since it is compared with
        // file.size below.
        std::uint64_t received = append ? offset : 0;
        std::vector<char> buffer(chunkSize);
        for (;;) {
            const gssize got =
                g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable_, &error);
            failure.reset(error);
            // The bytes written so far stay in the part, so a lost connection or a cancellation
            // costs only what had not yet come.
            if (got < 0)
                return wasCancelled(error) ? "" : unreachable(request_, error);
            if (got == 0)
                break;
            received += static_cast<std::uint64_t>(got);
            if (received > file.size) {
                // GIO may write a replacement beside the file and move it into place on closing,
                // so the stream is closed before the removal; the other way round, the file could
                // come back.
                g_output_stream_close(G_OUTPUT_STREAM(output.get()), nullptr, nullptr);
                std::error_code ignored;
                std::filesystem::remove(part, ignored);
                return endpointHost(request_.endpoint) + " sent more of " + file.name + " than it said it would.";
            }
            if (!g_output_stream_write_all(G_OUTPUT_STREAM(output.get()), buffer.data(), static_cast<gsize>(got),
                                           nullptr, cancellable_, &error)) {
                failure.reset(error);
                return wasCancelled(error) ? "" : cannotWrite(part.parent_path(), error->message);
            }
            // Checked and counted only once written, so neither gets ahead of the file on disk.
            check.add(buffer.data(), static_cast<gsize>(got));
            tell(static_cast<std::uint64_t>(got));
        }
        // On disk before it may be renamed into place.
        if (!g_output_stream_flush(G_OUTPUT_STREAM(output.get()), cancellable_, &error) ||
            fsync(g_file_descriptor_based_get_fd(G_FILE_DESCRIPTOR_BASED(output.get()))) != 0 ||
            !g_output_stream_close(G_OUTPUT_STREAM(output.get()), cancellable_, &error)) {
            // A failed fsync sets no GError, which is why the message below has a text for the
            // case without one.
            failure.reset(error);
            return error && wasCancelled(error) ? "" : cannotWrite(part.parent_path(), error ? error->message : "fsync");
        }
        // Tested only after the part is flushed and closed, so the bytes that did come are kept
        // for the next try.
        if (received < file.size)
            return "The connection to " + endpointHost(request_.endpoint) + " ended before all of " + file.name +
                   " came. Try again: the download goes on where it stopped.";
        return std::nullopt;
    }

    // The snapshot's name for a blob, a link relative to the snapshot so
    // that the cache can move as a whole.
    std::optional<std::string> link(const HubFile& file)
    {
        const auto snapshot = repository_.snapshot(survey_.commit);
        const auto name = snapshot / file.name;
        std::error_code error;
        std::filesystem::create_directories(name.parent_path(), error);
        // With the blob at blobs/e and the name at snapshots/c/a.bin, the link reads
        // ../../blobs/e. It is worked out from the name's own folder, so files in subfolders get
        // the extra steps up.
        const auto target = repository_.blob(file.etag).lexically_relative(name.parent_path());
        // A symlink can't be made over an existing name, so an earlier one goes first. The symlink
        // call sets `error` anew, and a folder that couldn't be made shows up there as well.
        std::filesystem::remove(name, error);
        std::filesystem::create_symlink(target, name, error);
        if (error)
            return cannotWrite(snapshot, error.message());
        return std::nullopt;
    }

    HubOutcome<std::filesystem::path> linkSnapshot()
    {
        // Files that were already in the cache get their links too.
        for (const auto& file : survey_.files) {
            if (auto failure = link(file); failure)
                return {.failure = std::move(*failure)};
        }
        const auto snapshot = repository_.snapshot(survey_.commit);
        // Asked after the links are made, because it looks at the snapshot folder, and before the
        // ref is written, so that "main" never names a snapshot that failed this test.
        if (!request_.isComplete(snapshot))
            return {.failure = request_.hubName + " on " + endpointHost(request_.endpoint) +
                               " lacks files that dictation needs."};
        std::error_code error;
        std::filesystem::create_directories(repository_.ref("main").parent_path(), error);
        GError* written = nullptr;
        // The last step: whoever looks the model up through "main" finds the new commit only when
        // its snapshot is ready. GLib replaces the file as a whole, so no half-written commit can
        // be read.
        if (!g_file_set_contents(repository_.ref("main").c_str(), survey_.commit.c_str(),
                                 static_cast<gssize>(survey_.commit.size()), &written)) {
            const GUniquePtr<GError> failure(written);
            return {.failure = cannotWrite(repository_.folder(), written->message)};
        }
        return {.value = snapshot};
    }

    // Borrowed, like the survey and the cancellable below: the caller keeps them alive for as long
    // as this object runs.
    const HubModelRequest& request_;
    const HubModelSurvey& survey_;
    const HubRepositoryFolder repository_;
    GCancellable* cancellable_;
    std::function<void(HubProgress)> told_;
    GRef<SoupSession> session_;
    HubProgress progress_;
};

} // namespace

std::unique_ptr<HubWork> surveyHubModel(platform::MainQueue& main, HubModelRequest request,
                                        std::function<void(HubOutcome<HubModelSurvey>)> done)
{
    struct Handlers {
        std::function<void(HubOutcome<HubModelSurvey>)> done;
    };
    auto shared = std::make_shared<Shared<Handlers>>(main);
    shared->handlers = Handlers{std::move(done)};
    // The body takes the request by value and shares the state, as the thread may outlast both
    // this call and the returned work.
    auto body = [shared, request = std::move(request)] {
        auto outcome = survey(request, shared->cancellable.get());
        if (g_cancellable_is_cancelled(shared->cancellable.get()))
            return;
        shared->line->post([shared, outcome = std::move(outcome)]() mutable {
            // The work may have been dropped since the task was posted. The handlers are moved out
            // before the call, so `done` can drop the work without destroying the function that is
            // running.
            if (shared->handlers)
                std::exchange(shared->handlers, std::nullopt)->done(std::move(outcome));
        });
    };
    return std::make_unique<Worker<Handlers>>(shared, std::move(body));
}

std::unique_ptr<HubWork> fetchHubModel(platform::MainQueue& main, HubModelRequest request, HubModelSurvey survey,
                                       std::function<void(HubProgress)> progress,
                                       std::function<void(HubOutcome<std::filesystem::path>)> done)
{
    struct Handlers {
        std::function<void(HubProgress)> progress;
        std::function<void(HubOutcome<std::filesystem::path>)> done;
        std::shared_ptr<ProgressRelay> relay;
    };
    auto shared = std::make_shared<Shared<Handlers>>(main);
    // Weak, because the handlers own the relay: a strong pointer here would close a circle of
    // shared state, handlers and relay that keeps itself alive.
    auto relay = std::make_shared<ProgressRelay>(main, shared->line, [weak = std::weak_ptr(shared)](HubProgress told) {
        if (const auto alive = weak.lock(); alive && alive->handlers)
            alive->handlers->progress(told);
    });
    // Set before the thread starts, so the first progress task already finds its handler.
    shared->handlers = Handlers{std::move(progress), std::move(done), relay};
    // The worker holds the relay itself, since dropping the work clears the handlers' reference
    // while updates may still be coming.
    auto body = [shared, relay, request = std::move(request), survey = std::move(survey)] {
        Fetch fetch(request, survey, shared->cancellable.get(), [&](HubProgress told) { relay->update(told); });
        auto outcome = fetch.run();
        if (g_cancellable_is_cancelled(shared->cancellable.get()))
            return;
        shared->line->post([shared, relay, outcome = std::move(outcome)]() mutable {
            // The last count comes before the end, however soon the end came.
            relay->flush();
            if (shared->handlers)
                std::exchange(shared->handlers, std::nullopt)->done(std::move(outcome));
        });
    };
    return std::make_unique<Worker<Handlers>>(shared, std::move(body));
}

} // namespace halvorn::modelhub
