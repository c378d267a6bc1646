// Writes each of its arguments to standard output as received, each followed
// by a NUL byte: the tests compare what a shell or a job script passed on
// against the words they meant, byte for byte.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
