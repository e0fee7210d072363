/* A program that carries nothing but its version resource. */
int main(void) {
    return 0;
}
