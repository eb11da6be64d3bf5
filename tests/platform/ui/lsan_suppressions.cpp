// Leak checks in sanitizer builds: font, sound-server and GLib caches that
// the libraries under Qt keep for the process's life are not ours to free.
// Only allocation functions and libraries that never call back into our code
// are named, so that our own leaks still show.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libpulse.so\n"
           "leak:g_malloc\n"
           "leak:g_realloc\n";
}
