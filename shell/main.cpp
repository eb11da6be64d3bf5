#include "shell/app_main.h"

int main(int argc, char** argv)
{
    return veloran::shell::runApplication(argc, argv);
}
