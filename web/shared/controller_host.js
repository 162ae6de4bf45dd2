// A page part built of features, each with a controller that owns its state
// and its lifecycle. A controller with work that must start, rest or end with
// its host registers with it when it is made and hears the host's moments
// through optional hooks:
//
//   hostUpdate()        the host is about to draw itself anew
//   hostUpdated()       the host's new drawing is in the document
//   hostPaused()        the host is put aside unseen: its work rests
//   hostResumed()       the host is shown again: its work goes on
//   hostDisconnected()  the host has gone: timers, observers and calls end
//
// The host holds no state of its features and hands nothing on to them; a
// caller that wants a feature asks the feature's controller.
export class ControllerHost {
  #controllers = [];

  addController(controller) {
    if (!this.#controllers.includes(controller)) this.#controllers.push(controller);
  }

  removeController(controller) {
    this.#controllers = this.#controllers.filter((c) => c !== controller);
  }

  // Calls one hook on every controller, in the order they registered.
  notifyControllers(hook) {
    for (const controller of this.#controllers) controller[hook]?.();
  }
}
