// The executable of the installer and uninstaller bundles. It finds the script
// run.sh in its own bundle's Resources folder and becomes /bin/bash running it.
// It uses the C library only, so it runs wherever the bundle is unpacked.

#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr size_t pathBufferSize = 1024;
constexpr const char* shellPath = "/bin/bash";
constexpr const char* scriptPathFormat = "%s/../Resources/run.sh";
constexpr const char* errorPrefix = "Halvorn";

// readlink neither terminates the text nor says when it cut it short: a
// result that fills the whole buffer may have been cut, so it does not fit.
bool readExecutablePath(char (&path)[pathBufferSize])
{
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path)
        return false;
    path[length] = '\0';
    return true;
}

// realpath into a caller's buffer needs PATH_MAX bytes, more than ours, so the
// C library allocates the answer and it is kept only if it fits.
class ResolvedPath {
public:
    explicit ResolvedPath(const char* path)
        : text(realpath(path, nullptr))
    {
    }
    ~ResolvedPath() { free(text); }
    ResolvedPath(const ResolvedPath&) = delete;
    ResolvedPath& operator=(const ResolvedPath&) = delete;

    bool copyTo(char (&buffer)[pathBufferSize]) const
    {
        if (text == nullptr || strlen(text) >= sizeof buffer)
            return false;
        strcpy(buffer, text);
        return true;
    }

private:
    char* text;
};

} // namespace

int main()
{
    char executablePath[pathBufferSize];
    if (!readExecutablePath(executablePath))
        return EXIT_FAILURE;

    char resolvedPath[pathBufferSize];
    if (!ResolvedPath(executablePath).copyTo(resolvedPath))
        return EXIT_FAILURE;

    // The ".." stays in the path; a path longer than the buffer is cut short,
    // and bash then reports the file it cannot find.
    char scriptPath[pathBufferSize];
    snprintf(scriptPath, sizeof scriptPath, scriptPathFormat, dirname(resolvedPath));

    // execv promises not to change its arguments; its C signature predates const.
    char* const arguments[] = { const_cast<char*>(shellPath), scriptPath, nullptr };
    execv(shellPath, arguments);

    perror(errorPrefix);
    return EXIT_FAILURE;
}
