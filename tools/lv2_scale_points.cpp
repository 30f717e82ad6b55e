// Corrects the scale points of the LV2 bundle's parameters after the build.
//
// The framework's LV2 wrapper writes each scale point's value normalised (0 to
// 1) while the parameter's range is the plain one (for example 0 to 2 for
// three choices), so hosts show the wrong labels and send values that pick
// the wrong choice. A parameter whose scale points are one per whole number of
// its range gets plain values: the k-th point is minimum + k. Anything else is
// left alone, so running this twice changes nothing.
//
// Usage: nubrix_lv2_scale_points path/to/dsp.ttl
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool readNumber(const std::string& block, const std::string& key, double& value)
{
    const auto at = block.find(key);
    if (at == std::string::npos)
        return false;
    std::istringstream in(block.substr(at + key.size()));
    return static_cast<bool>(in >> value);
}

std::string fixBlock(std::string block)
{
    double minimum = 0.0, maximum = 0.0;
    if (!readNumber(block, "lv2:minimum", minimum) || !readNumber(block, "lv2:maximum", maximum))
        return block;

    const std::string key = "rdf:value ";
    std::vector<size_t> values;
    for (auto at = block.find(key); at != std::string::npos; at = block.find(key, at + key.size()))
        values.push_back(at + key.size());

    const double span = maximum - minimum;
    if (values.size() < 2 || span != std::floor(span) || (double) (values.size() - 1) != span)
        return block;

    // From the back, so that earlier positions stay valid.
    for (size_t k = values.size(); k-- > 0;)
    {
        const auto start = values[k];
        const auto end = block.find_first_of(" ;\n\t", start);
        block.replace(start, end - start, std::to_string((long long) std::lround(minimum) + (long long) k));
    }
    return block;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: nubrix_lv2_scale_points dsp.ttl\n";
        return 2;
    }

    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    in.close();

    // Statements end with " ." at the end of a line; each parameter is one.
    std::string out;
    size_t begin = 0;
    for (;;)
    {
        auto end = text.find(" .\n", begin);
        end = end == std::string::npos ? text.size() : end + 3;
        const auto statement = text.substr(begin, end - begin);
        out += statement.find("a lv2:Parameter") != std::string::npos ? fixBlock(statement) : statement;
        if (end >= text.size())
            break;
        begin = end;
    }

    if (out != text)
    {
        std::ofstream write(argv[1], std::ios::binary | std::ios::trunc);
        write << out;
        if (!write)
        {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
    }
    return 0;
}
