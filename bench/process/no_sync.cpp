// Preloaded into a timed process to take its syncs out of the measurement: fsync and fdatasync
// return at once. Only the benchmark uses it, to show the figures with and without the sync.
extern "C" int fsync(int) {
    return 0;
}

extern "C" int fdatasync(int) {
    return 0;
}
