#include "testdisplay.h"

bool TestDisplay::isPainted(const QImage& image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return false;
    const QRgb first = image.pixel(0, 0);
    int differing = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                ++differing;
    return differing > 20;
}
