// The settings model of the scan application: common settings, the scanners
// met so far and their scan policies, kept in one JSON file
// (/var/vexa/scanApp.conf by default).
//
// Texts are byte strings in the application's local 8-bit encoding. Everything
// runs on the calling thread; there is no locking.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace vexa
{

enum vexa_image_format {
    vexa_image_jpg = 0,
    vexa_image_png = 1,
    vexa_image_bmp = 2,
    // Formats that hold every page in one file:
    vexa_image_tif = 3,
    vexa_image_pdf = 4,
    vexa_image_ofd = 5,
};

enum vexa_color_format {
    vexa_color_rgb = 0,
    vexa_color_gray = 1,
    vexa_color_mono = 2,
};

enum vexa_medium_type {
    vexa_medium_paper = 0,
    vexa_medium_idcard = 1,
};

enum vexa_paper_unit {
    vexa_unit_mm = 0,
    vexa_unit_cm = 1,
    vexa_unit_inch = 2,
};

enum vexa_policy_type {
    vexa_policy_picture = 0,
    vexa_policy_document = 1,
};

// $HOME + "/Documents/VexaScan" (relative "Documents/VexaScan" when HOME is
// unset or empty).
std::string get_default_vexa_scan_doucments_directory();

// Truncating conversions in 64-bit arithmetic; pixel_to_mm at 0 dpi gives 0.
int pixel_to_mm(int pixels, int dpi);
int mm_to_pixel(int mm, int dpi);

// "512Byte", "1.50KB", "3.00MB", ... (two truncated decimals).
std::string bytes_to_string(long long bytes);

// Common settings of every scan (JSON object "config").
class config
{
public:
    int paper_type;             // index into the paper list: A4, B5, Custom
    std::string paper_width;    // custom width in mm as decimal text
    std::string paper_height;   // custom height in mm as decimal text
    int paper_unit;             // vexa_paper_unit shown on the advanced page
    bool use_erase_background;  // speck removal on
    bool use_detectOrientation; // automatic orientation on
    bool use_erase_black;       // stored only
    bool use_deskew;            // stored only
    int erase_background_value; // speck size
    int light;                  // stored only
    int contrast;               // stored only
    std::string file_rule;      // output name pattern with "%datetime%"
    std::string save_directory; // output folder

    config();
    config(const config &other);
    config &operator=(const config &other);

    void empty();
    void clone(const config &other);
    void to_value(Json::Value &object) const;
    // Reads every key by the value rules; keys that are missing, and the
    // paper type or unit outside its list, get their defaults (not those of
    // empty()). Always true.
    bool load(const Json::Value &object);
    // The custom paper size in whole millimetres, from the texts read in
    // paper_unit; an unknown unit leaves both untouched.
    void get_paper_mm(long &width, long &height) const;
    bool is_erase_background() const;
};

// One scan policy (a named set of scan settings).
class policy
{
public:
    std::string name;
    int category; // 0 flatbed, 1 document feeder, 2 automatic
    int color;    // vexa_color_format
    int image;    // vexa_image_format
    int medium;   // vexa_medium_type
    int dpi;
    bool sendto;
    int style;
    int quality; // index of the quality list, 0 = 100 %
    bool muilt_out_stream_color;
    bool muilt_out_stream_gray;
    bool muilt_out_stream_mono;

    policy();
    policy(const policy &other);
    policy &operator=(const policy &other);

    void empty();
    void clone(const policy &other);
    void to_value(Json::Value &object) const;
    // Every key by the value rules; an index (category, color, image,
    // medium, quality) outside its list gets its default. Always true.
    bool load(const Json::Value &object);

    bool is_feeder() const { return category == 1; }
    bool is_flatbed() const { return category == 0; }
    bool is_medium_idcard() const { return medium == vexa_medium_idcard; }
    // The output format holds every page in one file.
    bool is_mulitdocument() const
    {
        return image == vexa_image_tif || image == vexa_image_pdf || image == vexa_image_ofd;
    }
};

using policy_ptr = std::shared_ptr<policy>;

// One scanner the application has met, with its user policies.
class scanner
{
public:
    std::string name; // device name as the backend reports it
    std::string driver;
    std::string uuid;
    std::vector<policy_ptr> policys; // in creation order
    policy_ptr last;                 // settings of the last scan; may be empty

    scanner() = default;
    // Copies hold their own policy objects.
    scanner(const scanner &other);
    scanner &operator=(const scanner &other);

    void empty();
    void clone(const scanner &other);
    void to_value(Json::Value &object) const;
    bool load(const Json::Value &object); // always true

    // First policy of that name (exact bytes); -1 / empty when there is none.
    int get_policy_index(const char *name) const;
    policy_ptr get_policy(const char *name) const;
    // False, removing nothing, for an index out of range or an unknown name.
    bool remove_policy(int index);
    bool remove_policy(const char *name);
    // Stores the new last policy and returns the previous one.
    policy_ptr set_lastpolicy(policy_ptr last_policy);

    // A new built-in policy at every call: Picture is the empty() policy,
    // Document the same at 200 dpi, gray, PDF. Empty for any other value.
    static policy_ptr get_def_policy(vexa_policy_type type);
};

using scanner_ptr = std::shared_ptr<scanner>;

// The root of the settings file.
class profile
{
public:
    vexa::config config;
    std::vector<scanner_ptr> scanners;
    int policy_index;    // counter for naming new policies
    std::string version; // format version read from the file

    profile();
    // Copies hold their own scanner and policy objects.
    profile(const profile &other);
    profile &operator=(const profile &other);

    static std::string get_default_profile();

    void empty(); // leaves version alone
    void clone(const profile &other);
    void to_value(Json::Value &root) const;

    // A null or empty path means the default file. False, with the profile
    // unchanged, when the file is missing, empty, not JSON or not an object,
    // or is not a regular file of this user or of root.
    // A file older than version 1.0 is deleted and gives the defaults (true).
    bool load(const char *path);
    // As load(path); a file that is there but holds no settings (not JSON,
    // or not an object) is renamed to <file>.damaged-<yyyyMMdd-HHmmss>, its
    // new name put in aside (empty when nothing was moved).
    bool load(const char *path, std::string &aside);
    // False, with the profile unchanged, when root is not an object. An
    // outdated version deletes the default file.
    bool load(const Json::Value &root);
    // Writes the whole profile, creating the folder when missing: a new file
    // beside the old one takes the text and is renamed over it (keeping the
    // old file's mode). False, with the old file whole, when that fails.
    bool save(const char *path) const;

    scanner_ptr get_scanner(const char *name) const;
    // The scanner of that name; a new one (with an empty() last policy)
    // appended when there is none.
    scanner_ptr add_scanner(const char *name, bool &existed);
    void remove_scanner(const char *name);
    // Advances the policy counter, saves to the default file, returns it.
    int get_policy_index();
    // save_directory (or the default folder) + "/Vexa_<UTC time>.<ext>".
    std::string get_default_img(vexa_image_format format) const;

private:
    bool load_root(const Json::Value &root, const std::string &file);
};

} // namespace vexa

// The application names the enumerations without the namespace.
using vexa::vexa_color_format;
using vexa::vexa_color_gray;
using vexa::vexa_color_mono;
using vexa::vexa_color_rgb;
using vexa::vexa_image_bmp;
using vexa::vexa_image_format;
using vexa::vexa_image_jpg;
using vexa::vexa_image_ofd;
using vexa::vexa_image_pdf;
using vexa::vexa_image_png;
using vexa::vexa_image_tif;
using vexa::vexa_medium_idcard;
using vexa::vexa_medium_paper;
using vexa::vexa_medium_type;
using vexa::vexa_paper_unit;
using vexa::vexa_policy_document;
using vexa::vexa_policy_picture;
using vexa::vexa_policy_type;
using vexa::vexa_unit_cm;
using vexa::vexa_unit_inch;
using vexa::vexa_unit_mm;
