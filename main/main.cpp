// The quorvel driver: command line, start-up, page steps and shutdown.
int main() { return 1; }
