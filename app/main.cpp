#include <cstdio>

int main() {
    std::printf("Kestrim Auth %s\n", KESTRIM_VERSION);
    return 0;
}
