/* A stand-in for a Windows program (the game's updater, the voice-chat client): it notes how
 * it was started and ends. Next to itself it writes "<own file name>.started" with its own
 * path as Windows sees it, the number of its arguments and each argument, one a line, in
 * UTF-8. The note is written to a temporary file first and then renamed, so whoever waits
 * for it never reads half of it. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static int WriteUtf8(HANDLE file, const wchar_t* text) {
    char buffer[4 * MAX_PATH * 4];
    const int len = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written = 0;
    if (len <= 0)
        return 0;
    buffer[len - 1] = '\n'; /* in place of the terminating NUL */
    return WriteFile(file, buffer, (DWORD)len, &written, NULL) && written == (DWORD)len;
}

int wmain(int argc, wchar_t** argv) {
    wchar_t self[4 * MAX_PATH];
    wchar_t note[4 * MAX_PATH + 16];
    wchar_t partial[4 * MAX_PATH + 32];
    wchar_t count[16];
    const DWORD got = GetModuleFileNameW(NULL, self, 4 * MAX_PATH);
    HANDLE file;
    int ok;
    int i;
    if (got == 0 || got >= 4 * MAX_PATH)
        return 2;
    swprintf(note, sizeof note / sizeof note[0], L"%ls.started", self);
    swprintf(partial, sizeof partial / sizeof partial[0], L"%ls.partial", note);
    file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    swprintf(count, sizeof count / sizeof count[0], L"%d", argc - 1);
    ok = WriteUtf8(file, self) && WriteUtf8(file, count);
    for (i = 1; ok && i < argc; ++i)
        ok = WriteUtf8(file, argv[i]);
    CloseHandle(file);
    if (!ok || !MoveFileExW(partial, note, MOVEFILE_REPLACE_EXISTING))
        return 4;
    return 0;
}
