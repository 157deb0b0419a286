#pragma once
// What the picture needs of the application model, as process-wide hooks.
//
// The application model lives above the picture code; it installs itself here
// when it exists. Until then (and in tests) every accessor does nothing or
// answers none.
class c_pic;

// The application model's picture registry.
class c_app_pic_registry {
public:
    virtual ~c_app_pic_registry() = default;
    // Appends an entry (closed flag cleared) and returns its index, the
    // registry's size before the call.
    virtual int add_pic(c_pic* pic) = 0;
    // Sets the closed flag of the entry at index; the entry stays.
    virtual void close_pic(int index) = 0;
    // A picture's display could not compose a tile for want of memory: it shows
    // that tile as it was. Called once per display. Nothing by default.
    virtual void display_out_of_memory() {}
};

// Installs (or, with none, removes) the registry. Not owned.
void set_app_pic_registry(c_app_pic_registry* registry);
c_app_pic_registry* app_pic_registry();

// Called from the picture's constructor: enters it in the registry and stores
// its index in the picture. Nothing without an application model.
void app_add_pic(c_pic* pic);
// Called from the picture's destructor: marks its entry closed.
void app_close_pic(c_pic* pic);
// Tells the model that a display shows less for want of memory. Nothing without one.
void app_display_out_of_memory();
