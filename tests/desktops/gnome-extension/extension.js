/* exported init */
// The shell shows the overview when it starts; the test session starts with the
// desktop itself, as after a person has opened their first window.
const Main = imports.ui.main;

class Extension {
    enable() {
        const leave = () => {
            if (Main.overview.visible)
                Main.overview.hide();
        };
        if (Main.layoutManager._startingUp)
            this._id = Main.layoutManager.connect('startup-complete', leave);
        else
            leave();
    }

    disable() {
        if (this._id)
            Main.layoutManager.disconnect(this._id);
        this._id = 0;
    }
}

function init() {
    return new Extension();
}
