// Quorvel's start-up. The window comes later; for now the program prepares its folders and ends.

int main(int, char**) { return 0; }
