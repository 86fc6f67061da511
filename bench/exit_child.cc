// A program that starts and ends at once: built twice, linked with the
// whole library (its static objects and exit-time shutdown included) and
// with nothing, for exit_bench.
int main() { return 0; }
