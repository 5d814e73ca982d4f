// The program that each layer of the build is linked into whole, with nothing but the libraries
// that layer may use: it is never run; a layer that calls into one above it fails to link.
int main()
{
    return 0;
}
