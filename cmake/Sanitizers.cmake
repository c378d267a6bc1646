# AddressSanitizer and UndefinedBehaviorSanitizer over every target: the program,
# its libraries, the tests, their helper programs and the build's own tools.
# Undefined behaviour is made fatal (-fno-sanitize-recover) as AddressSanitizer's
# findings already are, so any finding ends the process with an error.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# Every report goes to a file of its own (<prefix>.<pid>) in one folder, not only
# to standard error: a finding in a child process (the real program a test
# starts and closes, the HTTPS test server) must fail the run even where its
# test only reads the exit code or kills it. scripts/sanitized-tests.sh fails
# when the folder holds a report after the suite and prints the reports.
set(REELWRIGHT_SANITIZER_REPORTS ${PROJECT_BINARY_DIR}/sanitizer-reports CACHE INTERNAL
    "Where sanitized processes write their reports")
file(MAKE_DIRECTORY ${REELWRIGHT_SANITIZER_REPORTS})

# The environment of every sanitized process the build or ctest starts. The slow
# unwinder (fast_unwind_on_malloc=0) records whole allocation stacks through the
# system's libraries, which are built without frame pointers: the reports show
# who allocated, and the suppressions can name the library that leaked.
set(REELWRIGHT_SANITIZER_ENV
    "ASAN_OPTIONS=log_path=${REELWRIGHT_SANITIZER_REPORTS}/asan:detect_leaks=1:check_initialization_order=1:fast_unwind_on_malloc=0"
    "UBSAN_OPTIONS=log_path=${REELWRIGHT_SANITIZER_REPORTS}/ubsan:print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-suppressions.txt:print_suppressions=0"
    CACHE INTERNAL "Sanitizer options for the processes the build and the tests start")
