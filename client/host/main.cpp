// quillmere_view for Linux: the host program that runs the client library in a
// Qt window.
#include "app/client_main.h"

int main(int argc, char **argv)
{
    return app::clientMain(argc, argv);
}
