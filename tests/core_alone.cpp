// Linked with every object of the libraries below the window and nothing else (see
// tests/CMakeLists.txt): it builds only while none of them needs the window.
int main() {
    return 0;
}
